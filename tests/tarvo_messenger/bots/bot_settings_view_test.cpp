/*
 * Runs the real settings widgets over a fake server and works them as a user would, through clicks
 * and typed keys, finding each widget by its object name. Replies arrive through the Qt event
 * loop, so the tests trigger something, wait until the controller is idle or a window appears, and
 * only then read the widgets. Dialogs are looked up among the application's top-level windows, not
 * below the page. Pages made with screen() are deleted by the test that made them, and the last
 * two tests push theirs onto a Navigator instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoroTask>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/bot_settings.h"
#include "tarvo_messenger/bots/bot_editor_dialog.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_safety.h"
#include "tests/support/icon_glyph_scan.h"
#include "tests/support/memory_secure_store.h"
#include "tests/tarvo_messenger/directory/served_directory.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// Hidden windows are passed over, since a closed dialog can still exist for a while. The first
// visible window with the name decides: if it has another type, the cast gives null.
template <typename T>
T* shownTopLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(name)) return qobject_cast<T*>(widget);
    }
    return nullptr;
}

// qWaitFor runs the event loop, which is what lets a pending dialog open at all. After 5000 ms
// without a match found is null, so callers must check the pointer before using it.
template <typename T>
T* waitForTopLevel(const char* name) {
    T* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = shownTopLevel<T>(name)) != nullptr; }, 5000);
    return found;
}

// The settings page of kMe over the fake server, with one bot of its own.
class BotSettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        f.server.withLock([&] {
            bots.addBot(kMe, ordered_json::parse(R"({"id":"11111111111111111111111111111111","name":"One",)"
                                                 R"("enabled":true,"url":"","status":"waiting"})"));
        });
        // The services want a shared_ptr, but the fixture already owns the transport. The empty
        // deleter keeps it from being destroyed a second time.
        transport = std::shared_ptr<ApiTransport>(f.transport.get(), [](ApiTransport*) {});
        host.resize(900, 700);
        // A child widget reports isVisible() only when its parents are shown too, so the
        // visibility checks depend on this.
        host.show();
    }
    // Without a navigator the page stands directly in host. openUrl does nothing, so no click in a
    // test can start a browser.
    BotSettingsServices services(Navigator* navigator = nullptr) {
        BotSettingsServices s;
        s.transport = transport;
        s.directory = f.directory.get();
        s.navigator = navigator;
        s.presentationTitle = u"Tarvo Halden"_s;
        s.openUrl = [](const QUrl&) {};
        return s;
    }
    // The page is shown but not started, so nothing is loaded until the test calls start(). If a
    // failed ASSERT leaves a test early, host still deletes the page as its child.
    BotSettingsScreen* screen(bool agentsOnly, std::optional<ChatEntry> chat = {},
                              std::optional<ActionLink> link = {}) {
        auto* page = new BotSettingsScreen(agentsOnly, std::move(chat), std::move(link), services(), &host);
        page->resize(host.size());
        page->show();
        return page;
    }
    // Returns at once when nothing is running, so it belongs after the call that sets busy. A
    // timeout is reported but does not end the test.
    static void waitIdle(BotSettingsScreen* page) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->controller().state().busy; }, 5000));
    }

    ServedDirectory f;
    FakeBots& bots = f.server.bots();
    std::shared_ptr<ApiTransport> transport;
    // Declared last and so destroyed first: a page still inside it goes while the server,
    // directory and transport exist.
    QWidget host;
};

TEST_F(BotSettingsViewTest, FullModeRowsAgentsOnlyModeAndTheChatHeading) {
    // The bot from SetUp does not act in a chat of mode "dh", which is why the row with this chat
    // expects no card although the bot is loaded.
    ChatEntry sealed;
    sealed.chatId = u"p1"_s;
    sealed.peer = u"bob"_s;
    sealed.mode = u"dh"_s;
    struct Case {
        bool agentsOnly;
        std::optional<ChatEntry> chat;
        QString title;
        bool rows;
        bool heading;
        int cards;
    };
    const Case cases[] = {
        {false, std::nullopt, l10n::tr("s085"), true, false, 1},
        {true, std::nullopt, l10n::tr("s239"), false, false, 1},
        {true, sealed, l10n::tr("s239"), false, true, 0},
    };
    for (const Case& c : cases) {
        BotSettingsScreen* page = screen(c.agentsOnly, c.chat);
        page->start();
        waitIdle(page);
        EXPECT_EQ(page->findChild<QLabel*>(u"settingsTitle"_s)->text(), c.title);
        for (const char* name : {"settingsSafety", "settingsAbout", "settingsPassword", "settingsServer"}) {
            // Tests existence, not visibility: the agents-only page must not build these rows at
            // all, rather than hide them.
            EXPECT_EQ(page->findChild<QPushButton*>(QString::fromLatin1(name)) != nullptr, c.rows) << name;
        }
        auto* chatHeading = page->findChild<QLabel*>(u"settingsChat"_s);
        EXPECT_EQ(chatHeading != nullptr, c.heading);
        if (chatHeading) {
            EXPECT_EQ(chatHeading->text(), u"bob"_s);  // no title: the peer
        }
        EXPECT_EQ(page->findChild<QLabel*>(u"settingsNoBots"_s)->isVisible(), c.cards == 0);
        QCoreApplication::processEvents();
        int cards = 0;
        // Counts visible cards only, so a hidden one that is still in the object tree does not add
        // to the number.
        for (QWidget* card : page->findChildren<QWidget*>(u"card"_s)) cards += card->isVisible() ? 1 : 0;
        EXPECT_EQ(cards, c.cards);
        EXPECT_EQ(test::iconGlyphTexts(page), QStringList());
        delete page;
    }
}

TEST_F(BotSettingsViewTest, TheCardMenuTogglesAndTheCardShowsTheNewStatus) {
    BotSettingsScreen* page = screen(false);
    page->start();
    waitIdle(page);
    QCoreApplication::processEvents();
    const BotRecord listed = page->controller().state().bots.at(0);
    // The bot has an empty url and neither chats nor permissions, hence no_webhook and two zeros.
    // Its two status lines follow as one argument joined by a line break.
    EXPECT_EQ(page->findChild<QLabel*>(u"botCardDetails"_s)->text(),
              l10n::tr("s244", {l10n::tr("no_webhook"), u"0"_s, u"0"_s,
                                botStatus(listed) + u"\n"_s + botProcessingStatus(listed)}));
    // The menu is read from its button and never popped up; trigger() further down sets off the
    // action without it.
    auto* menu = page->findChild<QToolButton*>(u"botCardMenu"_s)->menu();
    QAction* toggle = menu->findChild<QAction*>(u"botToggle"_s);
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), l10n::tr("s075"));
    toggle->trigger();
    // No events have run since trigger(), so busy has to be set before the first request is
    // awaited. That is what keeps a second action from starting in between.
    EXPECT_FALSE(page->findChild<QPushButton*>(u"settingsAddBot"_s)->isEnabled());  // busy
    EXPECT_TRUE(page->findChild<QProgressBar*>(u"settingsProgress"_s)->isVisible());
    // The reload rebuilds the cards, so menu and toggle must not be used after this; the checks
    // below look the widgets up again.
    waitIdle(page);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->controller().state().bots.at(0).enabled());
    // The rebuilt card offers to switch the bot on again.
    EXPECT_EQ(page->findChild<QToolButton*>(u"botCardMenu"_s)->menu()->findChild<QAction*>(u"botToggle"_s)->text(),
              l10n::tr("s076"));
    EXPECT_EQ(f.server.requestsTo("/api/v1/bots/update").size(), 1u);
    delete page;
}

TEST_F(BotSettingsViewTest, ALinkPrefillsTheEditorWhichSavesOnlyOnRequestAndShowsTheTokenOnce) {
    // The link mixes a known permission with bots.spy, which is not one. The known one ticks its
    // box, and the other is only named in a notice.
    const auto link = ActionLink::parse(
        u"https://tarvohalden.app/action/bot?name=Linked&url=https%3A%2F%2Fl.example%2Fwebhook"
        "&permission=audio.read&permission=bots.spy"_s);
    ASSERT_TRUE(link);
    // Fails the first list only. The editor must open all the same, and the reload after the save
    // gets a normal answer.
    f.server.script("GET", "/api/v1/bots", FakeResponse::error(500, "oops"));
    BotSettingsScreen* page = screen(false, std::nullopt, link);
    page->start();
    auto* editor = waitForTopLevel<BotEditorDialog>("botEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(page->findChild<QLabel*>(u"error"_s)->text(), l10n::tr("s215"));
    EXPECT_TRUE(editor->findChild<QLabel*>(u"botLinkReview"_s));
    EXPECT_EQ(editor->findChild<QLabel*>(u"botUnknownPermissions"_s)->text(),
              l10n::tr("action_unknown_permissions", {u"bots.spy"_s}));
    EXPECT_EQ(editor->findChild<QLineEdit*>(u"botName"_s)->text(), u"Linked"_s);
    EXPECT_TRUE(editor->findChild<QCheckBox*>(u"permission:audio.read"_s)->isChecked());
    EXPECT_FALSE(editor->findChild<QCheckBox*>(u"permission:contacts.create"_s)->isChecked());
    // The incoming section shows only with its permission.
    EXPECT_FALSE(editor->findChild<QCheckBox*>(u"incomingEnable"_s)->isVisibleTo(editor));
    editor->findChild<QCheckBox*>(u"permission:messages.process_incoming"_s)->click();
    EXPECT_TRUE(editor->controller().state().permissions.contains(u"messages.process_incoming"_s));
    // isVisibleTo() asks whether the box would show along with the editor, so it depends on the
    // form's own hiding and not on the state of the window.
    EXPECT_TRUE(editor->findChild<QCheckBox*>(u"incomingEnable"_s)->isVisibleTo(editor));
    // The second click takes the permission back, so the bot is saved later without it.
    editor->findChild<QCheckBox*>(u"permission:messages.process_incoming"_s)->click();
    EXPECT_TRUE(f.server.requestsTo("/api/v1/bots").size() == 1u);  // only the failed list

    // An invalid name shows the form's error and sends nothing.
    auto* name = editor->findChild<QLineEdit*>(u"botName"_s);
    name->selectAll();
    // Typed over the selected text, this leaves a name of three spaces. It is not empty but counts
    // as no name.
    QTest::keyClicks(name, u"   "_s);
    QTest::mouseClick(editor->findChild<QPushButton*>(u"botSave"_s), Qt::LeftButton);
    EXPECT_EQ(editor->findChild<QLabel*>(u"error"_s)->text(), l10n::tr("s249"));
    name->selectAll();
    QTest::keyClicks(name, u"Echo"_s);
    QTest::mouseClick(editor->findChild<QPushButton*>(u"botSave"_s), Qt::LeftButton);

    auto* sheet = waitForTopLevel<QDialog>("botCredentials");
    ASSERT_TRUE(sheet);
    // Read before the sheet is closed, because the widget must not be relied on after that.
    const QString shown = sheet->findChild<QLabel*>(u"botCredentialsJson"_s)->text();
    EXPECT_TRUE(shown.contains(u"\"api_token\": \"bot-token-"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"\"api_base\": \""_s + f.server.origin()));
    // Taken while the sheet is still open. The count has to grow past this value after the click,
    // which ties the reload to the closing of the sheet.
    const auto listsBefore = f.server.requestsTo("/api/v1/bots").size();
    QTest::mouseClick(sheet->findChild<QPushButton*>(u"close"_s), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.server.requestsTo("/api/v1/bots").size() > listsBefore; }, 5000));
    waitIdle(page);
    // The bot from SetUp and the new one. The error of the failed first list is gone too, because
    // the reload succeeded.
    EXPECT_EQ(page->controller().state().bots.size(), 2);
    EXPECT_FALSE(page->controller().state().error);
    delete page;
}

TEST_F(BotSettingsViewTest, EscapeAndClosingWaitForARunningCreateSoItsCredentialsShow) {
    const auto link = ActionLink::parse(
        u"https://tarvohalden.app/action/bot?name=Late&url=https%3A%2F%2Fl.example%2Fwebhook&permission=audio.read"_s);
    ASSERT_TRUE(link);
    BotSettingsScreen* page = screen(false, std::nullopt, link);
    page->start();
    auto* editor = waitForTopLevel<BotEditorDialog>("botEditor");
    ASSERT_TRUE(editor);
    // Lets the page's first load finish, so that the create request is the only work running in
    // the steps below.
    waitIdle(page);
    // Counts how often the dialog finishes. It has to be set up before the save in order to see an
    // early finish.
    QSignalSpy finished(editor, &QDialog::finished);
    // No events run between these steps, so the create request is surely on
    // its way: neither Escape nor closing drops its answer.
    editor->findChild<QPushButton*>(u"botSave"_s)->click();
    // If the save had not started, the refusals checked below would prove nothing about a running
    // request, so the test stops here.
    ASSERT_TRUE(editor->controller().state().busy);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Delivers the key straight to the dialog and returns, without a turn of the event loop in
    // which the answer could arrive.
    QApplication::sendEvent(editor, &escape);
    editor->close();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(finished.count(), 0);

    // Only now does the event loop run again. The create ends, and the sheet shows that its reply
    // survived both attempts to close the editor.
    auto* sheet = waitForTopLevel<QDialog>("botCredentials");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->findChild<QLabel*>(u"botCredentialsJson"_s)->text().contains(u"\"api_token\""_s));
    QTest::mouseClick(sheet->findChild<QPushButton*>(u"close"_s), Qt::LeftButton);
    // The second bot reaches the list through the reload that follows the closing of the sheet, so
    // this has to be waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->controller().state().bots.size() == 2; }, 5000));
    delete page;
}

TEST_F(BotSettingsViewTest, EveryFixedTextFollowsALanguageChangeAndBack) {
    const l10n::LanguageScope scope;
    MemorySecureStore store;
    l10n::LanguagePlatform platform;
    platform.store = &store;
    // Fixes the preferred locale at en-US, whatever the machine running the test is set to.
    // platform.store points at the local store, which must therefore live as long as it is used.
    platform.preferredLocales = [] { return QStringList{u"en-US"_s}; };
    await(l10n::initializeLanguage(platform));
    BotSettingsScreen* page = screen(false);
    page->start();
    waitIdle(page);
    struct Case {
        const char* object;
        const char* key;
    };
    const Case cases[] = {
        {"settingsTitle", "s085"},
        {"settingsSafety", "safety_title"},
        {"settingsAbout", "about_title"},
        {"settingsPassword", "password_change"},
        {"settingsServer", "s238"},
        {"settingsAddBot", "s242"},
        {"settingsAgentStore", "agent_store"},
    };
    // The title is a label and the rows are buttons, so both types are tried. For an unknown name
    // "missing" makes the comparison fail instead of reading through a null pointer.
    const auto shownText = [&](const char* object) {
        if (auto* label = page->findChild<QLabel*>(QLatin1String(object))) return label->text();
        if (auto* button = page->findChild<QPushButton*>(QLatin1String(object))) return button->text();
        return u"missing"_s;
    };
    // The same page object lives through both switches, so a text that was set once at
    // construction would fail in Hindi.
    for (const char* code : {"hi", "en"}) {
        SCOPED_TRACE(code);
        await(l10n::selectLanguage(QString::fromLatin1(code)));
        // contains() leaves room for rows that show more than their title.
        for (const Case& c : cases) EXPECT_TRUE(shownText(c.object).contains(l10n::tr(c.key))) << c.object;
        EXPECT_EQ(page->findChild<QToolButton*>(u"settingsRefresh"_s)->toolTip(), l10n::tr("s237"));
    }
    EXPECT_FALSE(shownText("settingsTitle").contains(QChar(0x0939)));  // no Devanagari left in English
    delete page;
}

TEST_F(BotSettingsViewTest, TheServerRowClosesThePageOnlyForANewOrigin) {
    BotSettingsScreen* page = screen(false);
    std::vector<std::optional<QString>> results;
    QObject::connect(page, &BotSettingsScreen::closeRequested,
                     [&results](const std::optional<QString>& result) { results.push_back(result); });
    // The first pass enters the origin already in use, the second a new one. Both close the
    // dialog, but only the second closes the page, so a single result is expected after two
    // passes.
    for (const QString& typed : {f.server.origin(), u"https://chat.example"_s}) {
        QTest::mouseClick(page->findChild<QPushButton*>(u"settingsServer"_s), Qt::LeftButton);
        auto* dialog = waitForTopLevel<QDialog>("serverSettingsDialog");
        ASSERT_TRUE(dialog);
        auto* address = dialog->findChild<QLineEdit*>(u"serverAddress"_s);
        address->clear();
        QTest::keyClicks(address, typed);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"serverApply"_s), Qt::LeftButton);
        // The next pass looks for a window of the same name, so the old dialog has to be gone
        // before it starts.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownTopLevel<QDialog>("serverSettingsDialog") == nullptr; }, 5000));
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], u"https://chat.example"_s);
    delete page;
}

TEST_F(BotSettingsViewTest, APushedPagesNoticeShowsAtTheBottomOfItsWindow) {
    Navigator navigator(&host);
    navigator.resize(host.size());
    navigator.show();
    // Gives the navigator a bottom page, so that the settings are pushed above something and pop()
    // has a page to return to.
    navigator.replace(new QWidget);
    // Without a desktop host the agent store cannot open.
    auto settings = showBotSettings(&navigator, true, std::nullopt, std::nullopt, services(&navigator));
    // The settings task starts running at the call, so the page is already current when
    // showBotSettings returns.
    auto* page = qobject_cast<BotSettingsScreen*>(navigator.current());
    ASSERT_TRUE(page);
    waitIdle(page);
    QTest::mouseClick(page->findChild<QPushButton*>(u"settingsAgentStore"_s), Qt::LeftButton);
    QLabel* notice = nullptr;
    // Searched from host and not from page, because the notice belongs to the window around the
    // navigator.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = host.findChild<QLabel*>(u"shortNotice"_s)) != nullptr; }, 5000));
    EXPECT_EQ(notice->text(), l10n::tr("agent_store_error"));
    EXPECT_TRUE(notice->isVisible());
    navigator.pop();
    // Popping the page ends the task without a result. It is awaited so that it finishes before
    // the navigator and the fixture are destroyed.
    EXPECT_EQ(await(std::move(settings)), std::nullopt);
}

TEST_F(BotSettingsViewTest, AnAcceptedAccountDeletionClosesTheSettingsWithItsResult) {
    Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    navigator.replace(new QWidget);
    auto settings = showBotSettings(&navigator, false, std::nullopt, std::nullopt, services(&navigator));
    auto* page = qobject_cast<BotSettingsScreen*>(navigator.current());
    ASSERT_TRUE(page);
    waitIdle(page);
    QTest::mouseClick(page->findChild<QPushButton*>(u"settingsSafety"_s), Qt::LeftButton);
    // The safety page goes onto the same navigator, above the settings, whose task keeps waiting
    // meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return qobject_cast<SafetySettings*>(navigator.current()) != nullptr; }, 5000));
    auto* safety = qobject_cast<SafetySettings*>(navigator.current());
    ASSERT_TRUE(safety);
    QTest::mouseClick(safety->findChild<QPushButton*>(u"safetyDelete"_s), Qt::LeftButton);
    auto* dialog = waitForTopLevel<DeleteAccountDialog>("deleteAccount");
    ASSERT_TRUE(dialog);
    auto* submit = dialog->findChild<QPushButton*>(u"deleteSubmit"_s);
    // The button stays locked until the box is ticked; the password is typed only after it has
    // been unlocked.
    EXPECT_FALSE(submit->isEnabled());
    QTest::mouseClick(dialog->findChild<QCheckBox*>(u"deleteConfirm"_s), Qt::LeftButton);
    EXPECT_TRUE(submit->isEnabled());
    QTest::keyClicks(dialog->findChild<QLineEdit*>(u"deletePassword"_s), u"pw"_s);
    QTest::mouseClick(submit, Qt::LeftButton);
    // Checked right after the click, while the request is running: once sent, the deletion can no
    // longer be cancelled from the dialog.
    EXPECT_FALSE(dialog->findChild<QPushButton*>(u"deleteCancel"_s)->isEnabled());  // busy
    // The test closes nothing itself, so the accepted deletion has to end the settings task and
    // hand its result through.
    const std::optional<QString> result = await(std::move(settings));
    EXPECT_EQ(result, u"account-deletion-pending"_s);
    // The result string alone comes from the client. This asks the server's own state, under its
    // lock, whether the deletion was really recorded.
    f.server.withLock([&] { EXPECT_TRUE(f.server.safety().deletionPending(kMe)); });
}

}  // namespace
}  // namespace tarvo::test
