// Renders every screen and dialog built so far offscreen, in English and
// Hindi (German too at the smallest window), as PNG files for a person to
// look at (scripts/screenshots). Each screen is built
// with fakes; adding a screen is one line in screens().
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCoroTask>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>

#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <memory>
#include <nlohmann/json.hpp>
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_halden/halden_app_bar.h"

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/encoding/encoding.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/about.h"
#include "tarvo_messenger/attachments/file_export.h"
#include "tarvo_messenger/bot_settings.h"
#include "tarvo_messenger/bots/bot_editor_dialog.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/chat/chat_actions.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/chat_tools/history_browser.h"
#include "tarvo_messenger/chat_tools/local_drafts.h"
#include "tarvo_messenger/community/community_edit_dialog.h"
#include "tarvo_messenger/community_screens.h"
#include "tarvo_messenger/composer/composer.h"
#include "tarvo_messenger/composer/composer_controller.h"
#include "tarvo_messenger/composer/composer_state.h"
#include "tarvo_messenger/composer/widget_composer_platform.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/connect/server_settings.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/contact_dialog.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/dh/chat_modes.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/directory_view.h"
#include "tarvo_messenger/emoji_picker.h"
#include "tarvo_messenger/group_bot_settings.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/new_chat_dialog.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/otp_dialog.h"
#include "tarvo_messenger/outgoing_preview_dialog.h"
#include "tarvo_messenger/password_settings.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/preset_bot_prompt.h"
#include "tarvo_messenger/safety/consent_dialog.h"
#include "tarvo_messenger/safety/legal_links.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tarvo_messenger/shell/bottom_sheet.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/theme/material_icons.h"
#include "tarvo_messenger/theme/theme_style.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"
#include "tarvo_messenger/voice/voice_recorder_dialog.h"
#include "tests/screenshots/bubble_samples.h"
#include "tests/screenshots/call_samples.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_bots.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_requester.h"
#include "tests/support/fake_safety.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/otp_pad_files.h"
#include "tests/support/test_tls.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// A few chats of every kind: unread, pinned, pending, a channel and a group.
QByteArray directoryDocument() {
    // Chat ids are one character repeated 32 times, so id('a') is a row of 32 letters a.
    auto id = [](char digit) { return std::string(32, digit); };
    ordered_json chats = ordered_json::object();
    // The direct chats name a creator and a peer; the channel and the group below have a type and
    // the viewer's role instead.
    chats[id('a')] = {{"id", id('a')}, {"mode", "dh"}, {"creator_id", "me"}, {"peer_id", "anna"}, {"title", "Work"}};
    chats[id('b')] = {{"id", id('b')}, {"mode", "cloud"}, {"creator_id", "me"}, {"peer_id", "bob"}, {"title", ""}};
    chats[id('c')] = {{"id", id('c')}, {"mode", "otp"}, {"creator_id", "me"}, {"peer_id", "chen"}, {"title", ""}};
    chats[id('d')] = {
        {"id", id('d')}, {"type", "channel"}, {"mode", "cloud"}, {"title", "Halden News"}, {"viewer_role", "member"}};
    chats[id('e')] = {
        {"id", id('e')}, {"type", "group"}, {"mode", "cloud"}, {"title", "Garden club"}, {"viewer_role", "member"}};
    // Contacts map a user name to a display name. The pinned table is keyed by the chat id with an
    // @ in front, here the garden club, the same key form the read table uses further down.
    const ordered_json module = {{"contacts", {{"anna", "Anna Lind"}, {"bob", "Bob"}, {"chen", "Chen Wei"}}},
                                 {"chats", chats},
                                 {"pinned", {{"@" + id('e'), true}}}};
    ordered_json messages = ordered_json::array();
    // One number serves as both sequence and id: message 7 is m7. The content is left empty, so
    // these messages can be counted and listed but hold no text.
    auto add = [&](qint64 sequence, const char* sender, const std::string& chat) {
        messages.push_back({{"id", "m" + std::to_string(sequence)},
                            {"sequence", sequence},
                            {"sender_id", sender},
                            {"recipient_id", "me"},
                            {"chat_id", chat},
                            {"content", ordered_json::object()}});
    };
    // Nothing in the module marks any message as read, so bob's chat gets 120 unread messages and
    // the list shows a three-digit count. Sequences run across chats, which is why chen's message
    // continues with 121.
    for (qint64 sequence = 1; sequence <= 120; ++sequence) add(sequence, "bob", id('b'));
    add(121, "chen", id('c'));
    // A message to dave still waiting to be sent. He has neither a contact nor a chat above, so
    // what the list shows of him comes from the outbox alone.
    const ordered_json outbox = ordered_json::array({{{"sender_id", "me"},
                                                      {"recipient_id", "dave"},
                                                      {"client_message_id", std::string(32, '0')},
                                                      {"content", ordered_json::object()}}});
    return jsonBytes({{"version", 1},
                      {"cursor", 0},
                      {"outbox", outbox},
                      {"messages", messages},
                      {"user_id", "me"},
                      {"modules", {{"directory-v1", module}}}});
}

// A signed-in account's directory over an in-memory document, no server.
struct ScreenDirectory {
    // The storage starts out filled with the document, and load reads it into the client. The
    // client talks to a fake requester; the ApiTransport with its empty token is there because the
    // directory controller takes one.
    ScreenDirectory()
        : storage(directoryDocument()),
          client(storage, requester, QStringLiteral("me")),
          transport(QStringLiteral("https://chat.example"), QString()),
          directory(client, transport) {
        test::await(client.load());
    }
    // The view gets the real directory but callbacks that do nothing, so a picture can be drawn
    // without a chat screen around it. The struct must outlive any view made from these actions.
    DirectoryActions actions() {
        return {directory,
                [](const QString&, std::optional<qint64>) {},
                [](const QString&) {},
                [](const QString&) {},
                [](const QString&) {},
                [](const std::optional<QString>&) {},
                [] {},
                [](const QString&) {},
                [] {}};
    }

    test::MemoryAccountStorage storage;
    test::FakeRequester requester;
    ReliableClient client;
    ApiTransport transport;
    DirectoryController directory;
};

// A dialog as it opens: a window of its own over the page once the page is
// shown, sized by the dialog itself; render() draws it over the page.
QWidget* centred(QDialog* dialog) {
    // The page owns the dialog, so deleting the page after the picture deletes both. Setting a
    // parent also hides a widget, which is why the dialog has to be shown again below.
    auto* page = new QWidget;
    // Its own flags kept: a styled dialog is frameless.
    dialog->setParent(page, dialog->windowFlags());
    // Runs on the first turn of the event loop, after render() has put the page in its window and
    // shown it. By then the dialog's parent belongs to that window, which is how withDialogs()
    // finds it.
    QTimer::singleShot(0, dialog, [dialog] { dialog->show(); });
    return page;
}

// Size of the usual window shape in render() and of the host that the key dialogs take their shape
// from.
constexpr QSize kWindowSize{1100, 760};

// A signed-in account on an in-process fake server, with an unlocked key, a
// pad shared with bob (status queried) and bob's published key.
struct KeyFakes {
    // The steps build on each other: the client is loaded before the controller is made, the key
    // is created before a pad is imported with the same password, and the pad is selected for the
    // chat before its status is refreshed.
    KeyFakes() {
        host.resize(kWindowSize);
        test::await(client.load());
        dh = std::make_unique<DhController>(client, transport);
        test::await(dh->create(QStringLiteral("correct horse battery")));
        test::PadOptions pad;
        // The pad names the server it belongs to, so it has to be the origin of this fake one,
        // which is known only at run time.
        pad.server = server.origin();
        pad.rows = 4096;
        const QString chat = QString::fromLatin1(test::kPadChat);
        test::await(dh->otp().importPad(test::padFile(pad), QStringLiteral("correct horse battery"),
                                        QStringLiteral("shared-with-bob.pad")));
        test::await(dh->otp().select(chat, QStringLiteral("bob"), QString::fromLatin1(test::kPadId)));
        test::await(dh->otp().refreshStatus(chat, QString::fromLatin1(test::kPadId)));
    }

    // Only its size counts: a dialog's shape follows its host window.
    QWidget host;
    // The initializers below run in this order and use what stands above them: transport asks the
    // server for its origin and for alice's token, and client takes storage and transport. Moving
    // server down would use it before it exists.
    test::FakeTarvoServer server;
    test::FakeOtpService& otp = server.otp();
    test::MemoryAccountStorage storage;
    ApiTransport transport{server.origin(), QString::fromStdString(server.addSignedInUser("alice"))};
    ReliableClient client{storage, transport, QStringLiteral("alice")};
    std::unique_ptr<DhController> dh;
};

// What the screens are built with: in-memory stores and in-process fake servers.
// alice's chat with bob on a fake server: a few messages, the last two unread.
struct ConversationFakes {
    ConversationFakes() {
        const std::string chat(32, 'c');
        std::string token;
        server.withLock([&] {
            server.accounts().addUser("alice", "pw");
            server.accounts().addUser("bob", "pw");
            // A token needs its user, so the accounts are added first. It is kept outside the
            // lambda because the transport is made after the lock is released.
            token = server.accounts().issueToken("alice", std::nullopt);
            server.chats().addDirect(chat, "alice", "bob");
            // The order fixes the numbering: the read mark of 4 below leaves the fifth and sixth
            // texts unread, and both are from bob.
            const char* texts[][2] = {{"bob", "Are we still on for Saturday?"},
                                      {"alice", "Yes! The trail starts at the north car park."},
                                      {"bob", "Great. I'll bring the map and some coffee."},
                                      {"alice", "Perfect, see you at 8."},
                                      {"bob", "Running ten minutes late, sorry."},
                                      {"bob", "Parking now."}};
            int id = 0;
            for (const auto& [sender, text] : texts) {
                // The chat has two people, so the recipient is whichever one did not write the
                // text.
                const std::string recipient = std::string(sender) == "bob" ? "alice" : "bob";
                // The counter as 32 hexadecimal digits, from 31 zeros and a 1 up to 31 zeros and a
                // 6, so each message has a client id of its own.
                const QString clientId = QStringLiteral("%1").arg(++id, 32, 16, QLatin1Char('0'));
                const nlohmann::ordered_json body = {{"sender_id", sender},
                                                     {"recipient_id", recipient},
                                                     {"chat_id", chat},
                                                     {"client_message_id", clientId.toStdString()},
                                                     {"content",
                                                      {{"version", 1},
                                                       {"content_type", "text/plain; charset=utf-8"},
                                                       {"body", toBase64(QByteArray(text)).toStdString()},
                                                       {"transforms", nlohmann::ordered_json::array()}}}};
                messages.send(sender, body);
            }
        });
        transport = std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(token));
        client = std::make_unique<ReliableClient>(storage, *transport, QStringLiteral("alice"));
        test::await(client->load());
        // Fetches the six messages from the server into the client's storage. They have to be sent
        // before this point, or the conversation opens empty.
        test::await(client->synchronize());
        // Saved before the controllers below are made, so they start from a directory that has the
        // chat and its read mark.
        const nlohmann::ordered_json directory = {
            {"chats", {{chat, {{"id", chat}, {"mode", "cloud"}, {"creator_id", "alice"}, {"peer_id", "bob"}}}}},
            {"read", {{"@" + chat, 4}}}};
        test::await(client->saveModuleState(QStringLiteral("directory-v1"), directory));
        directoryController = std::make_unique<DirectoryController>(*client, *transport);
        dh = std::make_unique<DhController>(*client, *transport);
        key = ChatKey::forChat(QString::fromStdString(chat));
    }

    // The server is declared first and so destroyed last, after the client and controllers that
    // talk to it. The pointers are filled in the constructor body because the token is known only
    // there.
    test::FakeTarvoServer server;
    test::FakeMessageService& messages = server.messages();
    test::MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> directoryController;
    std::unique_ptr<DhController> dh;
    ChatKey key;
};

// alice on a fake server with two bots of her own and one blocked user, for
// the settings page and the safety page.
struct SettingsFakes {
    SettingsFakes() {
        // Everything the two pages read is put on the server in one go under its lock. The raw
        // string pieces join into one JSON text per bot, so the commas at their ends matter.
        server.withLock([&] {
            server.accounts().addUser("bob", "pw");
            bots.addBot("alice", nlohmann::ordered_json::parse(
                                     R"({"id":"11111111111111111111111111111111","name":"Quillmate",)"
                                     R"("url":"https://bots.example/webhook","enabled":true,"auto_connect":true,)"
                                     R"("all_personal_chats":true,"permissions":["contacts.create","audio.read"],)"
                                     R"("status":"connected","http_status":200})"));
            // In contrast to the first bot, this one has an empty url and handles outgoing
            // messages through a processor with its own address.
            bots.addBot("alice", nlohmann::ordered_json::parse(
                                     R"({"id":"22222222222222222222222222222222","name":"Translator","url":"",)"
                                     R"("enabled":true,"chat_ids":[],"permissions":["messages.process_outgoing"],)"
                                     R"("outgoing_processor":{"enabled":true,"url":"https://tr.example/out",)"
                                     R"("all_personal_chats":true}})"));
            // Bob is added above because the block refers to him by name.
            server.safety().block("alice", "bob");
        });
        transport =
            std::make_shared<ApiTransport>(server.origin(), QString::fromStdString(server.addSignedInUser("alice")));
        client = std::make_unique<ReliableClient>(storage, *transport, QStringLiteral("alice"));
        test::await(client->load());
        directory = std::make_unique<DirectoryController>(*client, *transport);
    }
    // The directory goes out as a plain pointer and the transport as a shared one, so these fakes
    // must outlive the screen. Links do nothing when opened.
    BotSettingsServices services() {
        BotSettingsServices s;
        s.transport = transport;
        s.directory = directory.get();
        s.presentationTitle = QStringLiteral("Tarvo Halden");
        s.openUrl = [](const QUrl&) {};
        return s;
    }

    test::FakeTarvoServer server;
    test::FakeBots& bots = server.bots();
    test::MemoryAccountStorage storage;
    std::shared_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> directory;
};

// Communities of "alice" on a fake server of their own: a catalogue of a
// few, one she owns with members and bots, one of her bots to request.
struct CommunityFakes {
    // Shared with the info and bots screens, which ask for this community by id.
    static constexpr char kOwned[] = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";

    CommunityFakes() {
        // Rows here and in the descriptions below belong together by index: row 2 is the chess
        // group with its Tuesday text. The loop over both runs to 4, so a new community needs a
        // row in each array and a higher bound.
        const char* names[][3] = {
            {kOwned, "group", "Garden club"},
            {"b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2", "channel", "Halden News"},
            {"c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3", "group", "Chess evenings"},
            {"d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4", "channel", "Trail conditions"},
        };
        const char* descriptions[] = {"Cuttings, bulbs and Saturday work days.", "What happens in town, daily.",
                                      "Blitz on Tuesdays, long games on Thursdays.", ""};
        server.withLock([&] {
            for (int i = 0; i < 4; ++i) {
                server.chats().addCommunity(
                    names[i][0], names[i][1],
                    {{"alice", i == 0 ? "owner" : "member"}, {"bob", "admin"}, {"chen", "member"}});
                server.chats().setFields(
                    names[i][0], {{"title", names[i][2]}, {"description", descriptions[i]}, {"visibility", "public"}});
            }
            // Turned on before bob's request further down, which asks to bring a bot into this
            // community.
            server.chats().setGroupBotsEnabled(kOwned, true);
            bots.addBot("alice", {{"id", std::string(32, 'e')},
                                  {"name", "Quillmate"},
                                  {"url", "https://bots.example/webhook"},
                                  {"enabled", true},
                                  {"connection_pending", false}});
            // The bot bob asks for later; its id of 32 letters f is repeated in his request.
            bots.addBot("bob", {{"id", std::string(32, 'f')},
                                {"name", "Trail reporter"},
                                {"url", "https://trail.example:8443/hook"},
                                {"enabled", true},
                                {"connection_pending", false}});
        });
        transport =
            std::make_unique<ApiTransport>(server.origin(), QString::fromStdString(server.addSignedInUser("alice")));
        client = std::make_unique<ReliableClient>(storage, *transport, QStringLiteral("alice"));
        test::await(client->load());
        controller = std::make_unique<DirectoryController>(*client, *transport);
        // Bob asks for his bot in the garden club; it waits for alice.
        ApiTransport bob(server.origin(), QString::fromStdString(server.addSignedInUser("bob")));
        const ordered_json request = {{"bot_id", std::string(32, 'f')},
                                      {"chat_id", kOwned},
                                      {"grant_id", std::string(32, '9')},
                                      {"previous_grant_id", ""},
                                      {"reply", true}};
        // Sent through the API like a real request instead of being written into the fake's state,
        // so the pending entry has the form the server itself gives it.
        test::await(bob.request(QStringLiteral("POST"), QStringLiteral("/api/v1/communities/bots/request"), request));
    }

    test::FakeTarvoServer server;
    test::FakeBots& bots = server.bots();
    test::MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> controller;
};

// What the screens are built with: in-memory stores; a fake server where a screen needs one.
struct ScreenFakes {
    ScreenFakes() {
        // Kept because each chat screen opens a new account object with this same session, so
        // alice is signed in once for all of them.
        token = QString::fromStdString(server.addSignedInUser("alice"));
        server.addSignedInUser("bob");
    }
    MemorySecureStore store;
    // The window's presentation scope; screens that find the edition as they build are made inside it.
    QWidget* scope = nullptr;
    QTemporaryDir supportFolder;
    test::FakeTarvoServer server;
    test::FakeMessageService* messages = &server.messages();
    // Lives as long as the fakes, so it spans languages and window shapes: the first open-chat
    // screen creates the chat, and later ones find it on the server.
    bool openChatMade = false;
    QString token;
    ScreenDirectory directory;
    std::unique_ptr<KeyFakes> keyFakes;

    // Made on first use and then shared by the key, pad and password screens across all runs.
    // Changes one screen makes to the account are therefore seen by the ones after it.
    KeyFakes& keys() {
        if (!keyFakes) keyFakes = std::make_unique<KeyFakes>();
        return *keyFakes;
    }
    std::unique_ptr<CommunityFakes> communityFakes;
    DirectoryController& communities() {
        if (!communityFakes) communityFakes = std::make_unique<CommunityFakes>();
        return *communityFakes->controller;
    }
    // Unlike the sets around it, this one is made together with the fakes and not on first use.
    std::shared_ptr<screenshots::BubbleAccount> bubbleAccount = screenshots::makeBubbleAccount();
    // Replaced whenever a conversation screen is made, so each picture starts from unread messages
    // again. Kept here because the pane refers to it long after the function that made it has
    // returned.
    std::unique_ptr<ConversationFakes> conversation;
    std::unique_ptr<ConversationFakes> history;
    std::unique_ptr<SettingsFakes> settingsFakes;

    SettingsFakes& settings() {
        if (!settingsFakes) settingsFakes = std::make_unique<SettingsFakes>();
        return *settingsFakes;
    }
    std::shared_ptr<screenshots::CallSamples> callSamples;
    // Placing the calls takes several round trips, so the three call screens share one set;
    // callSample() picks the view.
    screenshots::CallSamples& calls() {
        if (!callSamples) callSamples = screenshots::makeCallSamples();
        return *callSamples;
    }
};

// The chat screen of "alice" after one refresh against the fake server.
QWidget* chatScreen(ScreenFakes& f) {
    // Puts together what signing in would produce, from the bottom up: storage and transport, then
    // the client on both, then the keys on the client. The whole bundle moves into the screen,
    // which owns it from there.
    auto account = std::make_shared<SignedInAccount>();
    account->session = SavedSession{f.server.origin(), QStringLiteral("alice"), f.token, std::nullopt};
    account->storage = std::make_unique<test::MemoryAccountStorage>();
    account->transport = std::make_shared<ApiTransport>(f.server.origin(), f.token);
    account->transport->setMetadataOnly(true);
    account->client = std::make_unique<ReliableClient>(*account->storage, *account->transport, account->session.user);
    test::await(account->client->load());
    account->keys = std::make_unique<DhController>(*account->client, *account->transport);
    test::await(account->keys->initialize());
    ChatScreenServices services;
    services.secureStore = &f.store;
    // The scope as parent lets the screen find the presentation while it is being built, before
    // render() adds it to the layout.
    auto* screen = new ChatScreen(std::move(account), services, f.scope);
    // Awaited here, so the chat list is filled before the window is first shown.
    test::await(screen->controller().refreshOnce());
    return screen;
}

// The chat screen after a refresh the server could not answer: the reconnect banner.
QWidget* offlineChatScreen(ScreenFakes& f) {
    // The chats arrive; the deletions after them fail.
    f.server.script("GET", "/api/v1/chats/deletions", test::FakeResponse::error(503, "unavailable"));
    // The failing answer is set up first because chatScreen() runs its refresh before it returns.
    // The cast holds since that function creates a ChatScreen.
    auto* screen = static_cast<ChatScreen*>(chatScreen(f));
    // value(0) gives an empty id when the list is empty. There is a chat to open because chat-open
    // stands before this screen in screens() and leaves its chat on the server.
    screen->controller().openChat(screen->controller().directory().chatIds(QString()).value(0));
    return screen;
}

// The chat screen with a chat with bob open: two messages and the composer.
QWidget* openChatScreen(ScreenFakes& f) {
    auto* screen = static_cast<ChatScreen*>(chatScreen(f));
    // The server keeps the chat between the two languages' runs; each run's account finds it there.
    if (f.openChatMade) {
        test::await(screen->controller().refreshOnce());
        screen->controller().openChat(screen->controller().directory().chatIds(QString()).value(0));
        return screen;
    }
    f.openChatMade = true;
    const QString chatId = DirectoryController::newId();
    // The chat is added to the server and then to alice's own directory under the same id, so the
    // messages sent next belong to the chat that is opened.
    f.server.withLock([&] { f.server.chats().addDirect(chatId.toStdString(), "alice", "bob"); });
    const QString key = test::await(
        screen->controller().directory().createChat(chatId, QStringLiteral("bob"), QStringLiteral("cloud"), QString()));
    // Texts and senders pair up by index.
    const char* texts[] = {"Hi Alice! Are we still on for tomorrow?", "Yes, 10:00 at the library."};
    const char* senders[] = {"bob", "alice"};
    for (int i = 0; i < 2; ++i) {
        const std::string sender = senders[i];
        // The client id is 31 zeros and the index, which gives the 32 characters only while the
        // index has one digit.
        const nlohmann::ordered_json body = {{"sender_id", sender},
                                             {"recipient_id", sender == "bob" ? "alice" : "bob"},
                                             {"chat_id", chatId.toStdString()},
                                             {"client_message_id", std::string(31, '0') + std::to_string(i)},
                                             {"content",
                                              {{"version", 1},
                                               {"transforms", nlohmann::ordered_json::array()},
                                               {"content_type", "text/plain; charset=utf-8"},
                                               {"body", toBase64(QByteArray(texts[i])).toStdString()}}}};
        f.server.withLock([&] { f.messages->send(sender, body); });
    }
    // chatScreen() refreshed before the messages existed; this second refresh brings them in, and
    // only then is the chat opened.
    test::await(screen->controller().refreshOnce());
    screen->controller().openChat(key);
    return screen;
}

// A page that opens a sheet over its window once it is shown.
QWidget* sheetPage(QWidget* page, std::function<void(QWidget*)> open) {
    // The zero timer waits for the event loop, so open runs when the page is in a visible window
    // that a sheet can cover. With the page as context, nothing runs if it is deleted before that.
    QTimer::singleShot(0, page, [page, open = std::move(open)] { open(page); });
    return page;
}

// The chat screen's app bar in a chat, with a button, a disabled one and a popup.
QWidget* menuPage() {
    auto* page = new QWidget;
    auto* call = new QAction(materialIcon(Icon::Call), QStringLiteral("Start a call"), page);
    auto* search = new QAction(materialIcon(Icon::Search), QStringLiteral("Search history"), page);
    // One action is disabled so the picture shows both states side by side.
    search->setEnabled(false);
    auto* menu = new QMenu(page);
    menu->addAction(QStringLiteral("Refresh"));
    QAction* signature = menu->addAction(QStringLiteral("Signature"));
    // Two checkable entries, one on and one off, again to show both states in one picture.
    signature->setCheckable(true);
    signature->setChecked(true);
    menu->addAction(QStringLiteral("Markdown"))->setCheckable(true);
    auto* tools = new QAction(QStringLiteral("Chat tools"), page);
    tools->setMenu(menu);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new HaldenAppBar(
        {call, search, tools}, false, [] {}, QStringLiteral("dh"), QStringLiteral("Ada Lovelace"), page);
    layout->addWidget(bar);
    layout->addStretch(1);
    // The sheet covers the window and is not a child of this page, so the group button is looked
    // up from the window, after the click has opened the sheet. Checking it unfolds the submenu;
    // without such a button the step is skipped.
    return sheetPage(page, [](QWidget* p) {
        p->findChild<QToolButton*>(QStringLiteral("haldenMenuButton"))->click();
        if (auto* group = p->window()->findChild<QPushButton*>(QStringLiteral("haldenMenuGroup")))
            group->setChecked(true);
    });
}

// The chat screen with one of its dialogs open over it, opened as its own action opens it.
QWidget* chatScreenWith(ScreenFakes& f, QWidget* (*make)(ScreenFakes&), std::function<void(ChatActions&)> open) {
    // make is a plain function pointer, so one helper serves both the empty chat screen and the
    // one with a chat open. The cast requires that the function passed in returns a ChatScreen.
    auto* screen = static_cast<ChatScreen*>(make(f));
    QTimer::singleShot(0, screen, [screen, open = std::move(open)] { open(screen->chatActions()); });
    return screen;
}

// A small landscape picture, as a photo to send would be previewed.
QByteArray samplePicture() {
    QImage picture(640, 400, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0x6d, 0x9e, 0xc4));
    // The ground starts at 260 and is 140 high, which ends exactly at the picture's height of 400.
    painter.fillRect(QRect(0, 260, 640, 140), QColor(0x4f, 0x7a, 0x3a));
    painter.setBrush(QColor(0xf2, 0xd0, 0x6b));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(500, 110), 50, 50);
    // Drawing is ended before the image is read for saving.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save needs a device that is open for writing; what it writes lands in bytes.
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

QWidget* aboutPage() {
    return sheetPage(new QWidget, [](QWidget* p) {
        auto* sheet = new BottomSheet(p);
        auto* view = new AboutView(QStringLiteral("Tarvo Halden"), QStringLiteral("1.0.0+1"),
                                   QStringLiteral("https://chat.example"));
        // Set by hand, since no server is asked for its version here.
        view->setServerVersion(QStringLiteral("3"));
        sheet->setContent(view);
        sheet->open();
    });
}

// One signed-in account without a server, for the composer: a cloud chat with bob is open.
struct ComposerAccount {
    // Built in the order of use: the client is loaded, the chat is saved in the directory module,
    // and then the controllers are made on top. The composer controller comes last because its
    // services refer to all of them.
    explicit ComposerAccount(SecureStore& store)
        : client(storage, requester, QStringLiteral("alice")),
          transport(QStringLiteral("https://tarvohalden.app"), QStringLiteral("token")) {
        test::await(client.load());
        const QString chat = QStringLiteral("11111111111111111111111111111111");
        nlohmann::ordered_json directoryModule;
        directoryModule["chats"][chat.toStdString()] = {{"id", chat.toStdString()},
                                                        {"type", "direct"},
                                                        {"mode", "cloud"},
                                                        {"creator_id", "alice"},
                                                        {"peer_id", "bob"}};
        test::await(client.saveModuleState(QStringLiteral("directory-v1"), directoryModule));
        keys = std::make_unique<DhController>(client, transport);
        directory = std::make_unique<DirectoryController>(client, transport);
        // The drafts use the secure store passed in, which is not owned here and has to outlive
        // the account.
        drafts = std::make_unique<LocalDrafts>(client, transport.identityOrigin(), store);
        platform = std::make_unique<NoDialogs>();
        // The services refer to the members of this account, so the account has to stay where it
        // is. The last callback gives the quoted message's body back unchanged.
        ComposerServices services{
            client,  *keys,     transport, *directory,
            *drafts, *platform, {},        [](const ComposerQuote&, const QString& body, bool) { return body; }};
        controller = std::make_unique<ComposerController>(services, ChatKey::forChat(chat), QStringLiteral("bob"));
    }

    // Screens draw; nothing here opens a dialog.
    struct NoDialogs : ComposerPlatform {
        template <typename U>
        static QCoro::Task<std::optional<U>> none() {
            std::optional<U> nothing;
            co_return nothing;
        }
        QCoro::Task<std::optional<OutgoingChoice>> chooseOutgoing(OutgoingPreview) override {
            return none<OutgoingChoice>();
        }
        QCoro::Task<std::optional<ComposerFile>> openFile() override { return none<ComposerFile>(); }
        QCoro::Task<std::optional<ComposerFile>> clipboardFile() override { return none<ComposerFile>(); }
        QCoro::Task<std::optional<QString>> clipboardText() override { return none<QString>(); }
        QCoro::Task<std::optional<bool>> confirmAttachment(AttachmentConfirmation) override { return none<bool>(); }
        QCoro::Task<void> recordVoice(VoiceSender) override { return nothing(); }
        static QCoro::Task<void> nothing() { co_return; }
        QCoro::Task<std::optional<QString>> pickEmoji() override { return none<QString>(); }
    };

    // The reverse of this order is the order of destruction: the controller goes first, then the
    // platform, drafts, directory and keys it uses, and the client, transport and storage last.
    test::MemoryAccountStorage storage;
    test::FakeRequester requester;
    ReliableClient client;
    ApiTransport transport;
    std::unique_ptr<DhController> keys;
    std::unique_ptr<DirectoryController> directory;
    std::unique_ptr<LocalDrafts> drafts;
    std::unique_ptr<ComposerPlatform> platform;
    std::unique_ptr<ComposerController> controller;
};

// The composer's question before a file is sent; the platform lives as long as the question.
QCoro::Task<void> confirmSample(std::shared_ptr<WidgetComposerPlatform> platform, AttachmentConfirmation confirmation) {
    // The shared pointer is a parameter by value, so it lives in the coroutine's frame until the
    // question is answered; the page's callback that made it is gone long before that.
    co_await platform->confirmAttachment(std::move(confirmation));
}

// Awaits a task whose answer a picture does not need.
template <typename T>
QCoro::Task<void> answered(QCoro::Task<T> task) {
    // Drops the result, which turns a task with any answer into the Task<void> that askingPage()
    // expects.
    co_await std::move(task);
}

// A page that asks its question through the product's own coroutine once shown.
QWidget* askingPage(std::function<QCoro::Task<void>(QWidget*)> ask) {
    // The callables passed in are plain functions that return a task, not coroutines themselves.
    // Keep it so: the timer's callback is destroyed after it fires, and a lambda that is itself a
    // coroutine would lose its captures at its first suspension.
    return sheetPage(new QWidget, [ask = std::move(ask)](QWidget* p) { launch(p, ask(p), {}); });
}

// Half of the usual window's height of 760; the emoji sheet gets this fixed height in the other
// window shapes too.
constexpr int kWindowHalf = 380;

struct Screen {
    // Used as the start of the file name and as the caption on the contact sheet, so names must be
    // unique or one picture overwrites another.
    const char* name;
    std::function<QWidget*(ScreenFakes&)> make;
    // How long the screen's own loading may take before the picture.
    int settleMs = 0;
};

// The list is built anew for each language and window shape, and make gives a new widget each
// time, while the fakes behind it carry over. Order counts where one screen leaves something for a
// later one, such as the chat that chat-open puts on the server.
std::vector<Screen> screens() {
    return {
        {"sign-in",
         [](ScreenFakes& f) -> QWidget* {
             // Sign-in gets the in-memory store and a temporary folder, so a run neither reads nor
             // changes a real account on the machine.
             ConnectEnvironment e;
             e.secureStore = &f.store;
             e.supportFolder = f.supportFolder.path();
             return new ConnectScreen(e, false, std::nullopt);
         }},
        {"chat", chatScreen},
        {"chat-open", openChatScreen},
        {"chat-offline", offlineChatScreen},
        {"notification-settings",
         [](ScreenFakes& f) -> QWidget* {
             return chatScreenWith(f, chatScreen, [](ChatActions& actions) { actions.notificationSettings(); });
         }},
        // A contact with a chat already: which chat to open, or a new one.
        {"contact-chats",
         [](ScreenFakes& f) -> QWidget* {
             return chatScreenWith(f, openChatScreen,
                                   [](ChatActions& actions) { actions.openContact(QStringLiteral("bob")); });
         }},
        {"chat-list",
         [](ScreenFakes& f) -> QWidget* {
             // The same directory data as in chat-list-plain, here drawn by the edition's
             // presentation and there by the plain view, so the two pictures can be compared.
             return HaldenPresentation(QStringLiteral("Tarvo Halden"), PresetBot{}).directory(f.directory.actions());
         }},
        {"chat-list-plain", [](ScreenFakes& f) -> QWidget* { return new DirectoryView(f.directory.actions(), [] {}); }},
        {"contact-dialog",
         [](ScreenFakes& f) -> QWidget* {
             return centred(
                 new ContactDialog(f.directory.directory, QStringLiteral("anna"), std::nullopt, std::nullopt));
         }},
        {"new-chat-dialog",
         [](ScreenFakes& f) -> QWidget* {
             return centred(new NewChatDialog(f.directory.directory, QStringLiteral("bob")));
         }},
        {"keys-home",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             // The host is passed so the dialog can take its shape from it. render() then adds the
             // dialog to a layout, which makes it a plain child of the window, so it fills the
             // picture instead of standing over a page as centred() dialogs do.
             return new DhDialog(*k.dh, {QStringLiteral("bob"), false, QStringLiteral("keys")}, &k.host);
         }},
        {"keys-rotate",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             auto* dialog = new DhDialog(*k.dh, {QStringLiteral("bob"), false, QStringLiteral("keys")}, &k.host);
             // Jumps straight to the step to be shown, as if the user had chosen it from the home
             // page.
             dialog->controller().go(DhStep::Rotate);
             return dialog;
         }},
        {"pads",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             return new OtpDialog(k.dh->otp(), QString::fromLatin1(test::kPadChat), QStringLiteral("bob"), &k.host);
         }},
        {"password-change",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             return new PasswordSettings(k.transport, &k.host);
         }},
        {"settings",
         [](ScreenFakes& f) -> QWidget* {
             auto* page = new BotSettingsScreen(false, std::nullopt, std::nullopt, f.settings().services());
             // Starts the page's loading from the fake server; the 1000 ms below give the answers
             // time to arrive before the picture is taken.
             page->start();
             return page;
         },
         1000},
        {"agents-of-chat",
         [](ScreenFakes& f) -> QWidget* {
             // Filled in by hand because no chat is saved in the directory of the settings fakes.
             ChatEntry chat;
             chat.chatId = QString(32, QLatin1Char('b'));
             chat.peer = QStringLiteral("bob");
             chat.mode = QStringLiteral("cloud");
             auto* page = new BotSettingsScreen(true, chat, std::nullopt, f.settings().services());
             page->start();
             return page;
         },
         1000},
        {"bot-editor",
         [](ScreenFakes& f) -> QWidget* {
             // A record that exists for this dialog alone. It has the same id as the translator
             // bot of the settings fakes but an incoming processor instead of an outgoing one, so
             // another part of the form is filled.
             const BotRecord bot(nlohmann::ordered_json::parse(
                 R"({"id":"22222222222222222222222222222222","name":"Translator","url":"https://tr.example/webhook",)"
                 R"("enabled":true,"auto_connect":true,"chat_ids":[],"permissions":["messages.process_incoming","audio.read"],)"
                 R"("incoming_processor":{"enabled":true,"url":"https://tr.example/in","timeout_ms":2500,"priority":50,)"
                 R"("chat_ids":[]}})"));
             auto* dialog = new BotEditorDialog(bot, std::nullopt, f.directory.transport,
                                                botChatChoices(f.directory.directory), {});
             return centred(dialog);
         }},
        {"bot-editor-link",
         [](ScreenFakes& f) -> QWidget* {
             // An editor opened from a link has no existing bot, hence the empty first argument
             // below. The url parameter is percent-encoded, with %3A%2F%2F for the colon and two
             // slashes, and permission appears twice to ask for two rights.
             const auto link = ActionLink::parse(
                 QStringLiteral("https://tarvohalden.app/action/bot?name=Weather&url=https%3A%2F%2Fwx.example%2Fwebhook"
                                "&permission=audio.read&permission=calendar.read&scope=all_personal"));
             auto* dialog = new BotEditorDialog(std::nullopt, link, f.directory.transport,
                                                botChatChoices(f.directory.directory), {});
             return centred(dialog);
         }},
        {"safety",
         [](ScreenFakes& f) -> QWidget* { return new SafetySettings(*f.settings().transport, [](const QUrl&) {}); },
         500},
        {"delete-account",
         [](ScreenFakes& f) -> QWidget* {
             auto* dialog = new DeleteAccountDialog(*f.settings().transport);
             return centred(dialog);
         }},
        {"report-dialog",
         [](ScreenFakes& f) -> QWidget* {
             // A report names both the message and its author; the ids only have to be present for
             // the dialog to draw.
             ReportTarget target;
             target.messageId = QStringLiteral("m1");
             target.userId = QStringLiteral("bob");
             auto* dialog = new ReportDialog(*f.settings().transport, target);
             return centred(dialog);
         }},
        {"confirm-question",
         [](ScreenFakes&) -> QWidget* {
             return askingPage([](QWidget* p) {
                 // The answer never matters, so it is dropped. The question stays open while the
                 // picture is taken.
                 return answered(confirmQuestion(p, {QStringLiteral("confirmBotChange"), l10n::tr("s220"),
                                                     l10n::tr("s222"), l10n::tr("s066"), l10n::tr("s225")}));
             });
         }},
        {"bot-credentials",
         [](ScreenFakes&) -> QWidget* {
             nlohmann::ordered_json reply = {{"bot", {{"id", std::string(32, '2')}}},
                                             {"token", std::string(48, 't')},
                                             {"webhook_secret", std::string(32, 's')}};
             // std::function needs a callable it can copy. Holding the credentials through a
             // shared pointer lets the lambda be copied without a second copy of them.
             auto credentials =
                 std::make_shared<BotCredentials>(*BotCredentials::take(reply, QStringLiteral("https://chat.example")));
             return askingPage([credentials](QWidget* p) { return showBotCredentials(p, credentials); });
         }},
        {"export-warning",
         [](ScreenFakes&) -> QWidget* {
             return askingPage([](QWidget* p) { return answered(confirmFileExport(p, true, true, ChatMode::Dh)); });
         }},
        {"save-file",
         [](ScreenFakes&) -> QWidget* {
             return askingPage([](QWidget* p) {
                 return saveAttachment(p, QByteArrayLiteral("notes"), QStringLiteral("trail-notes.pdf"));
             });
         }},
        {"server-settings",
         [](ScreenFakes&) -> QWidget* {
             return centred(new ServerSettingsDialog(QStringLiteral("https://chat.example")));
         }},
        {"safety-consent",
         [](ScreenFakes& f) -> QWidget* {
             return centred(
                 new ConsentDialog(f.settings().transport, QStringLiteral("2024-05"), true, [](const QUrl&) {}));
         }},
        {"legal-links", [](ScreenFakes&) -> QWidget* { return centred(new LegalFallbackDialog); }},
        {"preset-bot-offer",
         [](ScreenFakes&) -> QWidget* {
             return centred(new PresetBotPrompt(
                 PresetBot{QStringLiteral("Quillmate"), QStringLiteral("https://bots.example/webhook")},
                 [](const QUrl&) {}));
         }},
        {"community-catalog", [](ScreenFakes& f) -> QWidget* { return new CommunityCatalogScreen(f.communities()); },
         800},
        {"community-info",
         [](ScreenFakes& f) -> QWidget* {
             return new CommunityInfoScreen(f.communities(), QString::fromLatin1(CommunityFakes::kOwned));
         },
         800},
        {"community-edit-dialog",
         [](ScreenFakes& f) -> QWidget* { return centred(new CommunityEditDialog(f.communities(), std::nullopt)); }},
        {"community-bots",
         [](ScreenFakes& f) -> QWidget* {
             // The owned community is the one with group bots enabled and bob's request waiting,
             // so the screen has an entry to decide on.
             return new GroupBotSettings(f.communities(), QString::fromLatin1(CommunityFakes::kOwned), true);
         },
         800},
        {"menu-sheet", [](ScreenFakes&) -> QWidget* { return menuPage(); }},
        {"about-sheet", [](ScreenFakes&) -> QWidget* { return aboutPage(); }},
        {"composer",
         [](ScreenFakes& f) -> QWidget* {
             auto account = std::make_shared<ComposerAccount>(f.store);
             auto* page = new QWidget();
             auto* layout = new QVBoxLayout(page);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->addStretch();
             layout->addWidget(new Composer(*account->controller, page));
             // Text goes in through the controller after the composer is built, so the view shows
             // it the way it shows any change of its state.
             account->controller->insertText(QStringLiteral("Hello Bob \U0001F44B"));
             // The empty callback exists to hold the account. QWidget deletes its children before
             // destroyed is emitted, so the composer is gone by the time the last reference to its
             // controller is released.
             QObject::connect(page, &QObject::destroyed, [account] {});
             return page;
         }},
        {"emoji-picker",
         [](ScreenFakes&) -> QWidget* {
             // The sheet as it opens over the bottom half of the window.
             auto* page = new QWidget();
             auto* layout = new QVBoxLayout(page);
             // No margin at the bottom, so the picker reaches the window's lower edge as a sheet
             // does.
             layout->setContentsMargins(16, 16, 16, 0);
             layout->addStretch();
             layout->addWidget(new QLabel(l10n::tr("emoji"), page));
             auto* scroll = new QScrollArea(page);
             scroll->setFrameShape(QFrame::NoFrame);
             scroll->setWidgetResizable(true);
             scroll->setWidget(new MessageEmojiPicker(scroll));
             scroll->setFixedHeight(kWindowHalf);
             layout->addWidget(scroll);
             return page;
         }},
        {"attachment-confirm",
         [](ScreenFakes&) -> QWidget* {
             return askingPage([](QWidget* p) {
                 // The long file name and a real picture fill the dialog at its tightest, above
                 // all in the narrow window.
                 return confirmSample(std::make_shared<WidgetComposerPlatform>(p, ProcessingReporter{}),
                                      {QStringLiteral("Anna Lind"),
                                       QStringLiteral("north-car-park-meeting-point-before-the-saturday-hike-2024.png"),
                                       samplePicture()});
             });
         }},
        {"outgoing-preview",
         [](ScreenFakes&) -> QWidget* {
             OutgoingPreview preview{QStringLiteral("hello, can we meet tomorrow at 10?"),
                                     QStringLiteral("Hello! Can we meet tomorrow at 10:00?"),
                                     QString(64, QLatin1Char('a'))};
             return centred(new OutgoingPreviewDialog(preview, [](QWidget*, const QString&) {}));
         }},
        {"outgoing-failed",
         [](ScreenFakes&) -> QWidget* {
             // Without a processed text the dialog has nothing to offer but the original, which is
             // the failure case; the preview above carries both texts.
             return centred(new OutgoingPreviewDialog(OutgoingPreview{QStringLiteral("hello"), std::nullopt, {}}, {}));
         }},
        {"voice-recorder",
         [](ScreenFakes&) -> QWidget* {
             // The dialog takes recorder and player by reference, so both have to exist first and
             // outlive its use of them. The recorder is held by the callback on destroyed, and the
             // player becomes the dialog's child once there is a dialog.
             auto recorder = std::make_shared<MissingAudioRecorder>();
             auto* player = new MissingAudioPlayer();
             auto* dialog = new VoiceRecorderDialog(*recorder, *player, {});
             player->setParent(dialog);
             QObject::connect(dialog, &QObject::destroyed, [recorder] {});
             return centred(dialog);
         }},
        {"call-ringing", [](ScreenFakes& f) -> QWidget* { return screenshots::callSample(f.calls(), 0); }},
        {"call-connected", [](ScreenFakes& f) -> QWidget* { return screenshots::callSample(f.calls(), 1); }},
        {"call-history", [](ScreenFakes& f) -> QWidget* { return screenshots::callSample(f.calls(), 2); }},
        {"bubbles-posts", [](ScreenFakes& f) -> QWidget* { return screenshots::bubbleSamples(*f.bubbleAccount, 0); }},
        {"bubbles-files", [](ScreenFakes& f) -> QWidget* { return screenshots::bubbleSamples(*f.bubbleAccount, 1); }},
        {"conversation",
         [](ScreenFakes& f) -> QWidget* {
             // Replacing the old fakes is possible because the pane that used them was deleted
             // with its window at the end of an earlier turn in render(). The footer screen below
             // reuses the same slot.
             f.conversation = std::make_unique<ConversationFakes>();
             auto& c = *f.conversation;
             return new ConversationPane(*c.client, *c.transport, *c.dh, *c.directoryController, c.key);
         },
         1500},
        {"history-search",
         [](ScreenFakes& f) -> QWidget* {
             f.history = std::make_unique<ConversationFakes>();
             auto& c = *f.history;
             auto* page = new HistoryBrowser(*c.directoryController, *c.transport, *c.dh, std::nullopt, false);
             // Filling the field is for the picture, and the search itself is asked of the
             // controller. The word occurs in two of the six sample texts, the one about the trail
             // and the one about the map.
             page->findChild<QLineEdit*>(QStringLiteral("query"))->setText(QStringLiteral("the"));
             page->controller().search(QStringLiteral("the"));
             return page;
         },
         1500},
        // Below the timeline: a send waiting for its preparation and the reply being written.
        {"conversation-footer",
         [](ScreenFakes& f) -> QWidget* {
             f.conversation = std::make_unique<ConversationFakes>();
             auto& c = *f.conversation;
             auto* pane = new ConversationPane(*c.client, *c.transport, *c.dh, *c.directoryController, c.key);
             // The state is set by hand because no composer is attached to this pane, so any mix
             // of flags can be shown without a send in progress.
             ComposerState state;
             state.sending = true;
             state.pendingVisible = true;
             state.outgoingProcessing = true;
             state.pendingText = QStringLiteral(
                 "On my way. I took the bus instead, so I will be there in ten "
                 "minutes; keep a seat for me near the window if you can.");
             // Quotes the fifth sample message by its sequence; the second line of the quote is
             // the text of the sixth.
             state.reply = ComposerQuote{5, QStringLiteral("bob"),
                                         QStringLiteral("Running ten minutes late, sorry.\nParking now.")};
             pane->setComposerState(state);
             return pane;
         },
         1500},
    };
}

// The window with the dialogs open over it drawn centred on top, as the
// window manager shows them. A dialog that does not fit the window is drawn
// cut off and named on stderr.
QImage withDialogs(QWidget& window) {
    // grab() draws the window with its child widgets, but a dialog is a window of its own and
    // would be missing, so it is painted in below.
    QImage shot = window.grab().toImage();
    QPainter painter(&shot);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        // Keeps visible dialogs whose parent belongs to this window. Dialogs that render() placed
        // in the layout are not top-level and are already in the grab.
        if (!dialog || !dialog->isVisible() || !dialog->parentWidget() || dialog->parentWidget()->window() != &window)
            continue;
        // Reported but not treated as an error: the picture is still drawn and the run goes on.
        if (dialog->width() > window.width() || dialog->height() > window.height()) {
            std::fprintf(stderr, "screenshots: %s is %dx%d over a %dx%d window\n", qPrintable(dialog->objectName()),
                         dialog->width(), dialog->height(), window.width(), window.height());
        }
        // A 400x300 dialog over 1100x760 goes to 350,230. One that is too wide gets a negative
        // offset, 500 over 420 gives -40, and so is cut equally on both sides.
        const QPoint at((window.width() - dialog->width()) / 2, (window.height() - dialog->height()) / 2);
        // A scrim, and a thin edge for the window manager's shadow where it frames the dialog; a
        // frameless surface is drawn as it is, its transparent corners over the scrim.
        painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
        painter.drawPixmap(at, dialog->grab());
        if (!(dialog->windowFlags() & Qt::FramelessWindowHint)) {
            painter.setPen(QColor(0, 0, 0, 80));
            // The left and top edges move out by one, and drawRect draws its right and bottom
            // lines one pixel past the rectangle, so the frame surrounds the dialog without
            // covering any of it.
            painter.drawRect(QRect(at, dialog->size()).adjusted(-1, -1, 0, 0));
        }
    }
    return shot;
}

// Every screen of one language small on one page, named under its picture.
bool writeContactSheet(const QString& folder, const QString& code,
                       const std::vector<std::pair<QString, QImage>>& shots) {
    constexpr int kColumns = 6;
    constexpr int kCellWidth = 330;
    constexpr int kCaption = 20;
    // Nothing to draw counts as success, and no file is written.
    if (shots.empty()) return true;
    // Sized by the largest picture (dialogs may grow a window beyond its size).
    QSize largest;
    for (const auto& shot : shots) largest = largest.expandedTo(shot.second.size());
    // The width is what limits the cell; 10000 is just too high to matter. A 1100x760 picture
    // gives a cell of 330x228, and 420x560 gives 330x440.
    const QSize cell = largest.scaled(kCellWidth, 10000, Qt::KeepAspectRatio);
    // Rounds up: 6 pictures take (6+5)/6 = 1 row and 7 take 2.
    const int rows = int((shots.size() + kColumns - 1) / kColumns);
    // Gaps of 8 go between cells and around the edge. With a 330x228 cell the sheet is 6*338+8 =
    // 2036 wide, and each row adds 256 to its height.
    QImage sheet(kColumns * (cell.width() + 8) + 8, rows * (cell.height() + kCaption + 8) + 8, QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        // With the same cell, picture 7 is in column 1 of row 1, at x = 8+338 = 346 and y = 8+256
        // = 264.
        const int x = 8 + int(i % kColumns) * (cell.width() + 8);
        const int y = 8 + int(i / kColumns) * (cell.height() + kCaption + 8);
        const QSize fitted = shots[i].second.size().scaled(cell, Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint(x, y), fitted), shots[i].second);
        painter.setPen(Qt::white);
        // The caption hangs below the cell and not below the picture, so names line up across a
        // row even when a picture is shorter than its cell.
        painter.drawText(QRect(x, y + cell.height(), cell.width(), kCaption), Qt::AlignCenter, shots[i].first);
    }
    painter.end();
    return sheet.save(folder + QStringLiteral("/contact-sheet-") + code + QStringLiteral(".png"));
}

// Walks through language, window shape and screen, and writes one picture for each combination.
// Returns 0, or 1 at the first folder or file that cannot be written; pictures saved up to then
// stay. The fakes are declared first, so they outlive each window made below.
int render(const QString& folder) {
    ScreenFakes fakes;
    l10n::LanguagePlatform language;
    language.store = &fakes.store;
    // Fixed to English so the language of the machine has no influence on the result.
    language.preferredLocales = [] { return QStringList{QStringLiteral("en")}; };
    test::await(l10n::initializeLanguage(language));
    registerApplicationFonts();
    const HaldenPresentation presentation(
        QStringLiteral("Tarvo Halden"),
        PresetBot{QStringLiteral("Quillmate"), QStringLiteral("https://bots.example/webhook")});
    // mkpath also succeeds when the folder is already there, so repeated runs write into the same
    // one.
    if (!QDir().mkpath(folder)) return 1;

    // The usual window, the smallest the program allows and a full-HD one.
    // German only at the smallest window, where its long words test the wrapping.
    struct WindowShape {
        const char* suffix;
        QSize size;
        QStringList languages;
    };
    // English and Hindi are drawn in three shapes and German in one, so screens() is gone through
    // seven times. The suffix ends up in the file names, which keeps the shapes from overwriting
    // each other.
    const WindowShape shapes[] = {{"", kWindowSize, {u"en"_s, u"hi"_s}},
                                  {"-narrow", {420, 560}, {u"en"_s, u"hi"_s, u"de"_s}},
                                  {"-fullhd", {1920, 1080}, {u"en"_s, u"hi"_s}}};
    int written = 0;
    for (const QString& code : {u"en"_s, u"hi"_s, u"de"_s}) {
        // Language and theme are switched before screens() builds anything, because widgets look
        // up their texts as they are made and the theme depends on the language code.
        test::await(l10n::selectLanguage(code));
        applyTheme(l10n::localizedTheme(presentation.theme(), code));
        for (const WindowShape& shape : shapes) {
            if (!shape.languages.contains(code)) continue;
            std::vector<std::pair<QString, QImage>> shots;
            for (const Screen& screen : screens()) {
                // Lives for one turn of the loop: at its end the window is destroyed together with
                // the whole screen inside it, so nothing of one screen is left when the next is
                // built.
                PresentationScope window(presentation);
                // Set before make runs, since the chat screens use it as their parent. The pointer
                // is good for this turn only.
                fakes.scope = &window;
                auto* layout = new QVBoxLayout(&window);
                layout->setContentsMargins(0, 0, 0, 0);
                // The layout makes the returned widget a child of the window, which takes care of
                // deleting it. Whatever make put on a zero timer is still waiting at this point.
                layout->addWidget(screen.make(fakes));
                window.resize(shape.size);
                window.show();
                // Sheets open after the first pass and settle their size in the next.
                for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
                // Bubbles open their messages and decode pictures on the next turns.
                for (int turn = 0; turn < 20; ++turn) {
                    QCoreApplication::processEvents();
                    // Twenty turns of 10 ms leave at least 200 ms; sleeping gives way to work on
                    // other threads, whose results are picked up on the next turn.
                    QThread::msleep(10);
                }
                QCoreApplication::processEvents();
                // Extra time for screens that load from a fake server. With settleMs at 0 the loop
                // below is skipped, and the 20 ms limit per call lets it notice the end of the
                // wait in good time.
                QElapsedTimer settling;
                settling.start();
                while (settling.elapsed() < screen.settleMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                // For example, the settings page in the narrow German window becomes
                // settings-de-narrow.png; the usual window adds no suffix.
                const QString path = folder + QLatin1Char('/') + QLatin1String(screen.name) + QLatin1Char('-') + code +
                                     QLatin1String(shape.suffix) + QLatin1String(".png");
                // Taken after all the turns above, because dialogs and sheets open from timers and
                // would not be on screen yet.
                const QImage shot = withDialogs(window);
                if (!shot.save(path)) {
                    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
                    return 1;
                }
                // The caption is the bare name, as language and shape are the same for the whole
                // sheet and stand in its file name.
                shots.emplace_back(QLatin1String(screen.name), shot);
                // Counts single pictures; contact sheets are not part of the number printed at the
                // end.
                ++written;
            }
            // Code and suffix together name the sheet, for example hi-fullhd, so each pair of
            // language and shape has its own.
            if (!writeContactSheet(folder, code + QLatin1String(shape.suffix), shots)) {
                std::fprintf(stderr, "screenshots: cannot write the contact sheet\n");
                return 1;
            }
        }
    }
    std::printf("screenshots: %d images in %s\n", written, qPrintable(folder));
    return 0;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
    // Has to come before QApplication, which loads its platform plugin while it is constructed. It
    // also replaces a value already set in the environment, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The chat screen and the key dialogs talk to in-process fake servers.
    tarvo::test::trustTestCertificateAuthority();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tarvo-screenshots");
    // The result becomes the exit code, so a calling script sees a failed write as 1.
    return tarvo::render(folder);
}
