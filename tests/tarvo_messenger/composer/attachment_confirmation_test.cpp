#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "tarvo_messenger/attachments/image_viewer.h"
#include "tarvo_messenger/composer/widget_composer_platform.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

QByteArray png(QSize size) {
    QImage image(size, QImage::Format_Mono);
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

QDialog* shownConfirmation() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == u"attachmentConfirmation"_s) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

bool showsAPicture(const QDialog& dialog) {
    if (!dialog.findChildren<AttachmentImage*>().isEmpty()) return true;
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [](const QLabel* label) { return !label->pixmap().isNull(); });
}

// What the confirmation of an attachment shows before anything is sent: the
// picture only when its header passes the checks, and decoded on a worker.
TEST(AttachmentConfirmationTest, OnlyAPictureWhoseHeaderPassesIsShownAndItIsDecodedOnAWorker) {
    struct Case {
        const char* what;
        QByteArray bytes;
        bool picture;
    };
    const Case cases[] = {
        {"a small picture", png(QSize(40, 30)), true},
        // About 100 KB on disk, 30 million pixels once decoded.
        {"a picture too large to decode", png(QSize(5000, 6000)), false},
        {"a document", QByteArray("%PDF-1.7 not a picture"), false},
    };
    QWidget window;
    window.show();
    WidgetComposerPlatform platform(&window, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QCoro::Task<std::optional<bool>> answer = platform.confirmAttachment({u"Ada"_s, u"file.png"_s, c.bytes});
        ASSERT_TRUE(QTest::qWaitFor([] { return shownConfirmation() != nullptr; }, 5000));
        QDialog* dialog = shownConfirmation();
        EXPECT_EQ(showsAPicture(*dialog), c.picture);
        if (c.picture) {
            auto* image = dialog->findChild<AttachmentImage*>();
            ASSERT_TRUE(image);
            // Decoded on a worker; it arrives through the event loop.
            EXPECT_TRUE(QTest::qWaitFor([image] { return image->decoded(); }, 5000));
        }
        QPushButton* send = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == l10n::tr("s112")) send = button;
        }
        ASSERT_TRUE(send);
        send->click();
        EXPECT_EQ(test::await(std::move(answer)), std::optional<bool>(true));
        ASSERT_TRUE(QTest::qWaitFor([] { return shownConfirmation() == nullptr; }, 5000));
    }
}

// Over the smallest window a long file name is cut in its middle and kept
// whole in its tooltip; nothing in the question scrolls sideways.
TEST(AttachmentConfirmationTest, ALongNameFitsTheSmallestWindowWithItsExtension) {
    const QString name = u"north-car-park-meeting-point-before-the-saturday-hike-and-the-picnic-2024.png"_s;
    QWidget window;
    window.resize(420, 560);
    window.show();
    WidgetComposerPlatform platform(&window, {});
    QCoro::Task<std::optional<bool>> answer = platform.confirmAttachment({u"Ada"_s, name, png(QSize(640, 400))});
    ASSERT_TRUE(QTest::qWaitFor([] { return shownConfirmation() != nullptr; }, 5000));
    QDialog* dialog = shownConfirmation();
    dialog->layout()->activate();
    QLabel* shown = nullptr;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text() == name) shown = label;
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->toolTip(), name);
    EXPECT_LE(shown->mapTo(dialog, QPoint(shown->width(), 0)).x(), dialog->width());
    EXPECT_LT(shown->width(), shown->fontMetrics().horizontalAdvance(name));
    for (QScrollArea* scroll : dialog->findChildren<QScrollArea*>()) {
        // The scroll bar's room is taken once the area has laid itself out.
        EXPECT_TRUE(QTest::qWaitFor([scroll] { return scroll->widget()->width() <= scroll->viewport()->width(); }));
    }
    EXPECT_LE(dialog->width(), window.width());
    dialog->reject();
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
}

}  // namespace
}  // namespace tarvo::test
