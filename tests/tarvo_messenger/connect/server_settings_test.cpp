/*
 * Drives the server address dialog through Qt key and mouse events and checks what it answers: a
 * normalised https origin, or nothing. The first test types texts into a dialog it opens itself,
 * then reads the result, the visibility and the error label. The second goes through editServer,
 * which puts the dialog under a window and hands back a task that finishes once a button closes
 * it. Widgets are looked up by object name, so renaming one in the dialog breaks the lookup here.
 */
#include "tarvo_messenger/connect/server_settings.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(ServerSettingsTest, AppliesOnlyAnHttpsOrigin) {
    struct Case {
        QString typed;
        std::optional<QString> result;
    };
    // The first row is trimmed, its host lowercased and its trailing slash dropped, while an
    // explicit port such as 8443 stays. Plain http, a path, a query or a user part is refused, not
    // stripped.
    const Case cases[] = {
        {u"  https://Chat.Example.org/ "_s, u"https://chat.example.org"_s},
        {u"https://chat.example.org:8443"_s, u"https://chat.example.org:8443"_s},
        {u"http://chat.example.org"_s, std::nullopt},
        {u"https://chat.example.org/api"_s, std::nullopt},
        {u"https://chat.example.org/?a=1"_s, std::nullopt},
        {u"https://user@chat.example.org"_s, std::nullopt},
        {u"not a url"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ServerSettingsDialog dialog(u"https://old.example.org"_s);
        dialog.open();
        auto* field = dialog.findChild<QLineEdit*>(u"serverAddress"_s);
        field->setText(c.typed);
        QTest::keyClick(field, Qt::Key_Return);  // Enter applies like the button
        EXPECT_EQ(dialog.result(), c.result);
        EXPECT_EQ(dialog.isVisible(), !c.result);
        const auto* error = dialog.findChild<QLabel*>(u"serverAddressError"_s);
        EXPECT_EQ(error->isVisible(), !c.result);
        if (!c.result) {
            EXPECT_EQ(error->text(), l10n::tr("s268"));
        }
    }
}

TEST(ServerSettingsTest, EditServerAnswersTheNewOriginOrNothing) {
    QWidget window;
    window.show();
    auto editing = editServer(&window, u"https://old.example.org"_s);
    auto* dialog = window.findChild<ServerSettingsDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(u"serverAddress"_s)->text(), u"https://old.example.org"_s);
    dialog->findChild<QLineEdit*>(u"serverAddress"_s)->setText(u"https://new.example.org/"_s);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"serverApply"_s), Qt::LeftButton);
    EXPECT_EQ(test::await(std::move(editing)), u"https://new.example.org"_s);

    auto cancelled = editServer(&window, u"https://old.example.org"_s);
    // Qt appends new children to the parent's list, so the last match is the second dialog even if
    // the first has not been deleted yet.
    dialog = window.findChildren<ServerSettingsDialog*>().constLast();
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"serverCancel"_s), Qt::LeftButton);
    EXPECT_EQ(test::await(std::move(cancelled)), std::nullopt);
}

}  // namespace
}  // namespace tarvo
