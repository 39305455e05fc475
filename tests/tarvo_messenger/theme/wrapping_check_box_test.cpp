#include "tarvo_messenger/theme/wrapping_check_box.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QScrollArea>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/consent_dialog.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kStatement =
    u"Ich akzeptiere die Nutzungsbedingungen und die Sicherheitsregeln, auch wenn sie sich ändern."_s;

// The box in a column of width, laid out as a dialog lays it out.
struct Column {
    explicit Column(int width, const QString& text = kStatement) {
        box = new WrappingCheckBox(text, &host);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(box);
        layout->addStretch(1);
        host.resize(width, 600);
        host.show();
        layout->activate();
    }
    int lines() const {
        return box->fontMetrics()
                   .boundingRect(QRect(0, 0, labelWidth(), 100000), Qt::TextWordWrap, box->text())
                   .height() /
               box->fontMetrics().lineSpacing();
    }
    int labelWidth() const {
        return box->width() - box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) -
               box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    }

    QWidget host;
    WrappingCheckBox* box;
};

// However narrow the column, the box keeps its width and grows a line at a
// time, tall enough for every line of its label.
TEST(WrappingCheckBoxTest, WrapsWithinItsColumnAndIsTallEnoughForEveryLine) {
    int previousHeight = 0;
    for (const int width : {1000, 420, 300, 220}) {
        SCOPED_TRACE(width);
        Column column(width);
        EXPECT_EQ(column.box->width(), width);
        const QRect text = column.box->fontMetrics().boundingRect(QRect(0, 0, column.labelWidth(), 100000),
                                                                  Qt::TextWordWrap, column.box->text());
        EXPECT_LE(text.width(), column.labelWidth());
        EXPECT_GE(column.box->height(), text.height());
        EXPECT_EQ(column.box->height(), column.box->heightForWidth(width));
        if (previousHeight) {
            EXPECT_GE(column.box->height(), previousHeight);
        }
        previousHeight = column.box->height();
    }
    EXPECT_GE(Column(220).lines(), 3);
    EXPECT_EQ(Column(1000).lines(), 1);
}

// The whole label toggles the box: a click on its last line, and Space with
// the focus on it; a click past a short label does not.
TEST(WrappingCheckBoxTest, TheLabelsLastLineAndTheKeyboardToggleIt) {
    Column column(220);
    ASSERT_GE(column.lines(), 2);
    QCheckBox* box = column.box;
    const QPoint lastLine(box->width() - column.labelWidth() + 4, box->height() - 4);
    QTest::mouseClick(box, Qt::LeftButton, {}, lastLine);
    EXPECT_TRUE(box->isChecked());
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }));
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_FALSE(box->isChecked());

    Column shortLabel(600, u"Yes"_s);
    QTest::mouseClick(shortLabel.box, Qt::LeftButton, {}, QPoint(580, shortLabel.box->height() / 2));
    EXPECT_FALSE(shortLabel.box->isChecked());
    QTest::mouseClick(shortLabel.box, Qt::LeftButton, {}, QPoint(4, shortLabel.box->height() / 2));
    EXPECT_TRUE(shortLabel.box->isChecked());

    // Screen readers read the whole label as the box's name.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), kStatement);
}

// The consent's statements in German over the smallest window: both boxes
// inside the dialog and in view, each as tall as its wrapped label.
TEST(WrappingCheckBoxTest, ConsentStatementsWrapInsideTheSmallestWindow) {
    const l10n::LanguageScope scope;
    MemorySecureStore store;
    l10n::LanguagePlatform platform;
    platform.store = &store;
    platform.preferredLocales = [] { return QStringList{u"de"_s}; };
    test::await(l10n::initializeLanguage(platform));
    QWidget window;
    window.resize(420, 560);
    window.show();
    auto* dialog = new ConsentDialog(std::make_shared<ApiTransport>(u"https://chat.example"_s, QString()), u"v1"_s,
                                     true, {}, &window);
    std::unique_ptr<QDialog> owner(dialog);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    dialog->layout()->activate();
    for (const char* name : {"consentAdult", "consentAgree"}) {
        SCOPED_TRACE(name);
        auto* box = dialog->findChild<QCheckBox*>(QString::fromLatin1(name));
        ASSERT_TRUE(box);
        ASSERT_TRUE(box->isVisible());
        const QRect at(box->mapTo(dialog, QPoint(0, 0)), box->size());
        EXPECT_LE(at.right(), dialog->width());
        // A one-line box would be cut at the dialog's edge instead.
        ASSERT_TRUE(box->hasHeightForWidth());
        EXPECT_GE(box->height(), box->heightForWidth(box->width()));
        // The dialog opens tall enough to show the statements without scrolling.
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        const QRect inView(box->mapTo(scroll->viewport(), QPoint(0, 0)), box->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView));
        EXPECT_EQ(box->text(), l10n::tr(qstrcmp(name, "consentAdult") == 0 ? "safety_adult" : "safety_agree"));
    }
    EXPECT_LE(dialog->width(), window.width());
}

}  // namespace
}  // namespace tarvo
