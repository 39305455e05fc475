#include "tarvo_messenger/chat/chat_actions.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/chat_tools/history_browser.h"
#include "tarvo_messenger/composer/composer_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/notifications.h"
#include "tarvo_messenger/session/session_store.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_calls.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/tarvo_messenger/chat/chat_fixture.h"

using namespace Qt::Literals::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvo {
namespace {

// A host with one pending deep link at a time and notifications the test reads.
class LinkHost : public DesktopHost {
public:
    bool focused() const override { return true; }
    QCoro::Task<void> minimize() override { co_return; }
    QCoro::Task<void> quit() override { co_return; }
    std::optional<QString> takeAction() override { return std::exchange(pending, std::nullopt); }
    QCoro::Task<void> openAgentStore() override { co_return; }
    QCoro::Task<TextMap> clientContext() override { co_return TextMap{}; }
    QCoro::Task<json> notificationState() override { co_return state(); }
    QCoro::Task<json> enableNotifications() override {
        enabled = true;
        co_return state();
    }
    QCoro::Task<void> disableNotifications() override {
        enabled = false;
        co_return;
    }
    QCoro::Task<json> activateNotifications(QString, std::function<void(bool)>) override { co_return state(); }
    void detachNotifications(const QString&) override {}
    QCoro::Task<void> showNotification(QString, TextMap) override { co_return; }
    QCoro::Task<void> incomingCall(QString) override { co_return; }
    QCoro::Task<void> dismissCall() override { co_return; }
    QCoro::Task<std::optional<ClipboardFile>> clipboardFile() override { co_return std::nullopt; }
    QCoro::Task<void> openAttachment(QByteArray, QString) override { co_return; }

    json state() const { return json{{"permission", "granted"}, {"enabled", enabled}}; }

    std::optional<QString> pending;
    bool enabled = true;
};

// What the fake screens of other parts were asked, and what they answer.
struct FakePages {
    std::vector<BotSettingsRequest> botRequests;
    std::optional<QString> settingsResult;
    std::optional<QString> catalogResult;
    QStringList infoChats;
};

QCoro::Task<std::optional<QString>> answer(std::optional<QString> value) {
    co_return value;
}

QCoro::Task<void> done() {
    co_return;
}

// The chat screen of "alice" with the other parts' screens as fakes.
class ChatActionsTest : public test::ChatFixture {
protected:
    ChatActionsTest() { server.addSignedInUser("bob"); }
    ~ChatActionsTest() override {
        delete window;
        account.reset();
    }

    ChatScreen& makeScreen(DesktopHost* host = nullptr) {
        window = new QWidget;
        window->resize(1000, 700);
        account = test::signedInAccount(server.origin(), u"alice"_s, QString::fromStdString(token));
        ChatScreenServices services;
        services.secureStore = &store;
        services.host = host;
        FakePages* fakes = &pages;
        services.pages.botSettings = [fakes](QWidget*, BotSettingsRequest request, std::shared_ptr<ApiTransport>,
                                             DirectoryController&) {
            fakes->botRequests.push_back(request);
            return answer(request.agentsOnly || request.link ? std::nullopt : fakes->settingsResult);
        };
        services.pages.communityCatalog = [fakes](QWidget*, DirectoryController&) {
            return answer(fakes->catalogResult);
        };
        services.pages.communityInfo = [fakes](QWidget*, DirectoryController&, QString chatId) {
            fakes->infoChats << chatId;
            return done();
        };
        screen = new ChatScreen(account, services, window);
        screen->controller().setClock([this] { return clock; });
        QObject::connect(&screen->controller(), &ChatScreenController::ended,
                         [this](const std::optional<QString>& notice) { endings.push_back(notice); });
        (new QVBoxLayout(window))->addWidget(screen);
        window->show();
        return *screen;
    }
    QString createChat() {
        const QString chatId = DirectoryController::newId();
        return test::await(screen->controller().directory().createChat(chatId, u"bob"_s, u"cloud"_s, QString()));
    }
    // bob writes text into the chat of key.
    void bobWrites(const QString& key, const std::string& text, int number) {
        const std::string chatId = screen->controller().directory().entry(key).chatId.toStdString();
        const std::string id = std::to_string(number);
        server.withLock([&] {
            messages->send("bob", {{"sender_id", "bob"},
                                   {"recipient_id", "alice"},
                                   {"chat_id", chatId},
                                   {"client_message_id", std::string(32 - id.size(), '0') + id},
                                   {"content",
                                    {{"version", 1},
                                     {"content_type", "text/plain; charset=utf-8"},
                                     {"body", QByteArray::fromStdString(text).toBase64().toStdString()},
                                     {"transforms", json::array()}}}});
        });
    }
    QLabel* notice() const { return screen->findChild<QLabel*>(u"notice"_s); }
    // The notice shown once the link's handling is over, or empty when none.
    QString noticeAfter(const QString& link, std::optional<QString> sourceChat) {
        notice()->clear();
        test::await(screen->chatActions().handleActionTask(link, std::move(sourceChat)));
        return notice()->text();
    }
    QDialog* dialogNamed(const QString& name) {
        QDialog* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                found = window->findChild<QDialog*>(name);
                return found && found->isVisible();
            },
            5000);
        return shown ? found : nullptr;
    }
    // Saves a login for this screen's account, with token.
    void saveLogin(const QString& savedToken) {
        auto sessions = defaultSessionStore(store);
        test::await(sessions->save(SavedSession{server.origin(), u"alice"_s, savedToken, std::nullopt}));
    }
    bool loginSaved() const { return store.values().contains(u"tarvo-login-v1"_s); }

    FakePages pages;
    QWidget* window = nullptr;
    ChatScreen* screen = nullptr;
};

TEST_F(ChatActionsTest, LinksThatCannotRunHereOnlyShowTheirNotice) {
    ChatScreen& chat = makeScreen();
    const QString open = createChat();
    const QString other = createChat();
    chat.controller().openChat(open);
    struct Case {
        QString link;
        std::optional<QString> source;
        const char* notice;
    };
    const Case cases[] = {
        {u"not a link"_s, open, "action_invalid"},
        {u"https://tarvohalden.app/action/community?id=XYZ"_s, std::nullopt, "action_invalid"},
        {u"https://tarvohalden.app/action/contact?username=ada&server=https%3A%2F%2Fother.example"_s, open,
         "action_server_mismatch"},
        {u"https://elsewhere.example/action/location"_s, open, "action_server_mismatch"},
        // A desktop has no location or camera; from the open chat's bubble it says so.
        {u"/action/location"_s, open, "action_android_only"},
        {u"https://tarvohalden.app/action/camera"_s, open, "action_android_only"},
        // The same as a deep link, or from a chat not shown, asks for the chat.
        {u"/action/location"_s, std::nullopt, "action_chat_required"},
        {u"/action/camera"_s, other, "action_chat_required"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noticeAfter(c.link, c.source), l10n::tr(c.notice)) << c.link.toStdString();
        EXPECT_FALSE(chat.controller().state().actionBusy);
        EXPECT_EQ(chat.controller().state().openKey, open);
        EXPECT_EQ(window->findChild<QDialog*>(), nullptr) << c.link.toStdString();
    }
    // With the list shown, the open chat's own link is not "in the chat" either.
    chat.goBack();
    EXPECT_EQ(noticeAfter(u"/action/location"_s, open), l10n::tr("action_chat_required"));
}

TEST_F(ChatActionsTest, ALinkDuringAnotherLinkOrASendIsDropped) {
    LinkHost host;
    ChatScreen& chat = makeScreen(&host);
    ChatScreenController& controller = chat.controller();
    const QString key = createChat();
    controller.openChat(key);

    // A contact link holds its dialog open: actionBusy covers it.
    chat.chatActions().handleAction(u"/action/contact?username=ada&name=Ada"_s, key);
    QDialog* contact = dialogNamed(u"contactDialog"_s);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->findChild<QLineEdit*>(u"contactId"_s)->text(), u"ada"_s);
    EXPECT_EQ(contact->findChild<QLineEdit*>(u"contactName"_s)->text(), u"Ada"_s);
    EXPECT_TRUE(controller.state().actionBusy);
    EXPECT_EQ(noticeAfter(u"not a link"_s, key), QString());
    // The loop leaves the deep link with the host meanwhile.
    host.pending = u"/action/location"_s;
    controller.checkActionIntent();
    EXPECT_TRUE(host.pending.has_value());
    contact->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.state().actionBusy; }, 5000));
    controller.checkActionIntent();
    EXPECT_FALSE(host.pending.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice()->isVisible(); }, 5000));
    EXPECT_EQ(notice()->text(), l10n::tr("action_chat_required"));

    // A send waiting on the server's preparation: a link from a bubble is dropped silently.
    test::FakeResponse slow = test::FakeResponse::error(404, "not_found");
    slow.delayBeforeHead = std::chrono::milliseconds(400);
    server.script("POST", "/api/v1/messages/prepare-outgoing", slow);
    ComposerController& composer = *chat.composerController();
    composer.edit(u"hello"_s, 5, 5);
    launch(&composer, composer.sendMessage(), std::function<void(std::exception_ptr)>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().sending; }, 5000));
    EXPECT_EQ(noticeAfter(u"not a link"_s, key), QString());
    EXPECT_FALSE(controller.state().actionBusy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.state().sending; }, 5000));
    EXPECT_EQ(noticeAfter(u"not a link"_s, key), l10n::tr("action_invalid"));
}

TEST_F(ChatActionsTest, ABotLinkOnlyOpensThePrefilledEditor) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    chat.controller().openChat(key);
    const QString link = u"https://tarvohalden.app/action/bot?name=Helper%20Bot&url=https://hook.example/in"_s;
    // From the peer's bubble and as a deep link alike.
    EXPECT_EQ(noticeAfter(link, key), QString());
    EXPECT_EQ(noticeAfter(link, std::nullopt), QString());
    ASSERT_EQ(pages.botRequests.size(), 2u);
    for (const BotSettingsRequest& request : pages.botRequests) {
        EXPECT_FALSE(request.agentsOnly);
        EXPECT_FALSE(request.chat.has_value());
        ASSERT_TRUE(request.link.has_value());
        EXPECT_TRUE(request.link->startsWith(u"https://tarvohalden.app/action/bot?name=Helper%20Bot"_s));
        // The settings page parses it again to prefill its editor.
        const std::optional<ActionLink> parsed = ActionLink::parse(*request.link);
        ASSERT_TRUE(parsed.has_value()) << request.link->toStdString();
        EXPECT_EQ(parsed->value(action_keys::kName), u"Helper Bot"_s);
    }
    // Nothing was saved on the user's behalf.
    for (const auto& request : server.requestsTo("/api/v1/bots")) EXPECT_EQ(request.method, "GET");
}

TEST_F(ChatActionsTest, DeletingAChatForgetsItsDraftAndOpensNothingMeanwhile) {
    ChatScreen& chat = makeScreen();
    ChatScreenController& controller = chat.controller();
    const QString kept = createChat();
    const QString key = createChat();
    ComposerController& composer = *chat.composerController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer.draftsLoaded(); }, 5000));
    controller.openChat(kept);
    composer.edit(u"keep me"_s, 7, 7);
    controller.openChat(key);
    composer.edit(u"half written"_s, 12, 12);

    // The deletion waits for a slow refresh; meanwhile no chat opens.
    test::FakeResponse slow = test::FakeResponse::json(json{{"chats", json::array()}});
    slow.delayBeforeHead = std::chrono::milliseconds(300);
    server.script("GET", "/api/v1/chats", slow);
    launch(&controller, controller.refresh(), std::function<void(std::exception_ptr)>());
    ASSERT_TRUE(controller.state().refreshing);
    launch(&controller, controller.deleteChat(key), std::function<void(std::exception_ptr)>());
    EXPECT_TRUE(controller.state().deleting);
    EXPECT_EQ(controller.state().statusKey, u"s068"_s);
    controller.openChat(kept);
    EXPECT_EQ(controller.state().openKey, key);
    EXPECT_EQ(countRequests("/api/v1/chats/delete"), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.state().deleting; }, 5000));
    EXPECT_EQ(countRequests("/api/v1/chats/delete"), 1u);
    EXPECT_EQ(controller.state().statusKey, u"s069"_s);
    EXPECT_TRUE(controller.state().showingList);
    EXPECT_TRUE(composer.state().text.isEmpty());
    EXPECT_TRUE(composer.draftOf(ChatKey::fromText(key)).isEmpty());
    EXPECT_FALSE(composer.draftMap().contains(key.toStdString()));
    EXPECT_EQ(composer.draftOf(ChatKey::fromText(kept)), u"keep me"_s);
}

TEST_F(ChatActionsTest, AServerChangeSavesTheServerAndClearsOnlyThisLogin) {
    ChatScreen& chat = makeScreen();
    saveLogin(QString::fromStdString(token));
    pages.settingsResult = u"https://new.example"_s;
    chat.chatActions().settings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !endings.empty(); }, 5000));
    EXPECT_EQ(endings.back(), std::optional<QString>(u"s050"_s));
    EXPECT_EQ(store.values().value(u"tarvo-server-v1"_s), u"https://new.example"_s);
    EXPECT_FALSE(loginSaved());
    EXPECT_EQ(countRequests("/api/v1/auth/logout"), 1u);
    ASSERT_EQ(pages.botRequests.size(), 1u);
    EXPECT_FALSE(pages.botRequests.front().agentsOnly);
    EXPECT_FALSE(pages.botRequests.front().link.has_value());
}

TEST_F(ChatActionsTest, AServerChangeThatCannotBeSavedKeepsTheUserSignedIn) {
    ChatScreen& chat = makeScreen();
    pages.settingsResult = u"https://new.example"_s;
    store.setUnavailable(true);
    chat.chatActions().settings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice()->isVisible(); }, 5000));
    EXPECT_EQ(notice()->text(), l10n::tr("s049"));
    EXPECT_TRUE(endings.empty());
    EXPECT_FALSE(chat.controller().state().leaving);
    EXPECT_EQ(countRequests("/api/v1/auth/logout"), 0u);

    // A login saved by another sign-in (another token) outlives a server change.
    store.setUnavailable(false);
    saveLogin(u"another-token"_s);
    chat.chatActions().settings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !endings.empty(); }, 5000));
    EXPECT_EQ(endings.back(), std::optional<QString>(u"s050"_s));
    EXPECT_TRUE(loginSaved());
}

TEST_F(ChatActionsTest, AnAccountDeletionWipesTheDraftsAndSignsOutEvenWhenTheLoginStays) {
    struct Case {
        bool storeFails;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        endings.clear();
        delete window;
        window = nullptr;
        ChatScreen& chat = makeScreen();
        saveLogin(QString::fromStdString(token));
        const QString key = createChat();
        ComposerController& composer = *chat.composerController();
        ASSERT_TRUE(QTest::qWaitFor([&] { return composer.draftsLoaded(); }, 5000));
        chat.controller().openChat(key);
        composer.edit(u"a secret plan"_s, 13, 13);
        test::await(composer.persistDrafts());
        ASSERT_FALSE(composer.draftMap().empty());

        pages.settingsResult = QString::fromLatin1(kAccountDeletionPending);
        store.setUnavailable(c.storeFails);
        chat.chatActions().settings();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !endings.empty(); }, 5000)) << c.storeFails;
        EXPECT_EQ(endings.back(), std::optional<QString>(u"safety_delete_pending"_s));
        EXPECT_TRUE(composer.draftMap().empty());
        EXPECT_FALSE(composer.draftsLoaded());
        store.setUnavailable(false);
        // Cleared when the store works; kept (but the user is out) when it does not.
        EXPECT_EQ(loginSaved(), c.storeFails);
        // A later save of the old screen writes nothing.
        const json wiped = account->client->moduleSnapshot(u"local-drafts-v1"_s);
        composer.edit(u"late"_s, 4, 4);
        test::await(composer.persistDrafts());
        EXPECT_EQ(account->client->moduleSnapshot(u"local-drafts-v1"_s), wiped);
    }
}

TEST_F(ChatActionsTest, SettingsWithoutAResultOrWhileLeavingChangeNothing) {
    ChatScreen& chat = makeScreen();
    saveLogin(QString::fromStdString(token));
    chat.chatActions().settings();
    test::await(chat.controller().settingsClosed(std::nullopt));
    QTest::qWait(50);
    EXPECT_TRUE(endings.empty());
    EXPECT_TRUE(loginSaved());

    chat.controller().signOut();
    ASSERT_TRUE(chat.controller().state().leaving);
    test::await(chat.controller().settingsClosed(u"https://new.example"_s));
    EXPECT_FALSE(store.values().contains(u"tarvo-server-v1"_s));
}

TEST_F(ChatActionsTest, CommunityScreensOpenThroughTheirSeams) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    pages.catalogResult = key;
    chat.chatActions().communities();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.controller().state().showingList; }, 5000));
    EXPECT_EQ(chat.controller().state().openKey, key);

    // The info screen of a chat the user is no longer part of goes back to the list, then refreshes.
    // (A running cycle would be joined, not repeated: let it end first.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.controller().state().refreshing; }, 5000));
    const std::size_t cycles = countRequests("/api/v1/chats");
    const QString community = u"@0123456789abcdef0123456789abcdef"_s;
    test::await(chat.controller().communityInfoClosed(community));
    EXPECT_TRUE(chat.controller().state().showingList);
    EXPECT_EQ(countRequests("/api/v1/chats"), cycles + 1);
}

TEST_F(ChatActionsTest, ASearchHitOpensItsChatAtTheMessage) {
    ChatScreen& chat = makeScreen();
    const QString key = createChat();
    bobWrites(key, "the harbour at dawn", 1);
    bobWrites(key, "unrelated", 2);
    std::vector<std::pair<QString, std::optional<qint64>>> opened;
    QObject::connect(
        &chat.controller(), &ChatScreenController::chatOpened,
        [&](const QString& openedKey, std::optional<qint64> sequence) { opened.emplace_back(openedKey, sequence); });
    chat.action(ToolbarControl::Search)->trigger();
    HistoryBrowser* page = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (page = window->findChild<HistoryBrowser*>()) && page->isVisible(); }, 5000));
    EXPECT_FALSE(page->controller().state().media);
    page->controller().search(u"harbour"_s);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->controller().state().scanning && !page->controller().state().busy; }, 5000));
    ASSERT_EQ(page->controller().hits().size(), 1);
    const qint64 sequence = page->controller().hits().first().sequence();
    auto* list = page->findChild<QListView*>(u"hits"_s);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(opened.back(), (std::pair<QString, std::optional<qint64>>(key, sequence)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<HistoryBrowser*>() == nullptr; }, 5000));

    // The media button lists the open chat's media at once.
    chat.action(ToolbarControl::Media)->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (page = window->findChild<HistoryBrowser*>()) && page->isVisible(); }, 5000));
    EXPECT_TRUE(page->controller().state().media);
    EXPECT_TRUE(page->controller().state().scanning);
}

TEST_F(ChatActionsTest, TurningNotificationsOffAlsoEndsTheCall) {
    const std::string chatId(32, '7');
    const std::string callId(32, 'f');
    auto& calls = server.calls();
    server.withLock([&] {
        server.chats().addDirect(chatId, "bob", "alice");
        calls.placeCall(callId, chatId, "bob", json::object());
    });
    const auto callState = [&] {
        std::string state;
        server.withLock([&] { state = calls.call(callId).at("state").get<std::string>(); });
        return state;
    };
    LinkHost host;
    ChatScreen& chat = makeScreen(&host);
    test::await(chat.controller().calls().poll());
    ASSERT_TRUE(chat.controller().state().hasCall);
    Notifications* notifications = chat.controller().notifications();
    ASSERT_NE(notifications, nullptr);
    test::await(notifications->enable());
    ASSERT_TRUE(notifications->active());

    chat.action(ToolbarControl::Notifications)->trigger();
    QDialog* dialog = dialogNamed(u"notificationSettings"_s);
    ASSERT_NE(dialog, nullptr);
    auto* toggle = dialog->findChild<QPushButton*>(u"toggle"_s);
    EXPECT_EQ(toggle->text(), l10n::tr("s075"));
    toggle->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->text() == l10n::tr("s076") && toggle->isEnabled(); }, 5000));
    EXPECT_EQ(callState(), "declined");
    EXPECT_FALSE(chat.controller().state().hasCall);
    EXPECT_FALSE(notifications->active());
    // Switching them on again places no call request.
    const std::size_t callRequests = countRequests("/api/v1/calls/reject") + countRequests("/api/v1/calls/end");
    toggle->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggle->text() == l10n::tr("s075") && toggle->isEnabled(); }, 5000));
    EXPECT_EQ(countRequests("/api/v1/calls/reject") + countRequests("/api/v1/calls/end"), callRequests);
    dialog->findChild<QPushButton*>(u"close"_s)->click();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->findChild<QDialog*>(u"notificationSettings"_s) == nullptr; }, 5000));
}

}  // namespace
}  // namespace tarvo
