// Renders every screen built so far offscreen, in English and Hindi, as PNG
// files for a person to look at (scripts/screenshots). Each screen is built
// with fakes; adding a screen is one line in screens().
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

#include <QElapsedTimer>
#include <memory>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/encoding.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/signed_in_page.h"
#include "tarvo_messenger/shell/theme_style.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_history_service.h"
#include "tests/support/fake_message_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_tls.h"

namespace tarvo {
namespace {

// alice's chat with bob on a fake server: a few messages, the last two unread.
struct ConversationFakes {
    ConversationFakes() {
        const std::string chat(32, 'c');
        std::string token;
        server.withLock([&] {
            server.accounts().addUser("alice", "pw");
            server.accounts().addUser("bob", "pw");
            token = server.accounts().issueToken("alice", std::nullopt);
            messages.addChat(chat, "direct", {"alice", "bob"});
            const char* texts[][2] = {{"bob", "Are we still on for Saturday?"},
                                      {"alice", "Yes! The trail starts at the north car park."},
                                      {"bob", "Great. I'll bring the map and some coffee."},
                                      {"alice", "Perfect, see you at 8."},
                                      {"bob", "Running ten minutes late, sorry."},
                                      {"bob", "Parking now."}};
            int id = 0;
            for (const auto& [sender, text] : texts) {
                const std::string recipient = std::string(sender) == "bob" ? "alice" : "bob";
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
        test::await(client->synchronize());
        const nlohmann::ordered_json directory = {
            {"chats", {{chat, {{"id", chat}, {"mode", "cloud"}, {"creator_id", "alice"}, {"peer_id", "bob"}}}}},
            {"read", {{"@" + chat, 4}}}};
        test::await(client->saveModuleState(QStringLiteral("directory-v1"), directory));
        directoryController = std::make_unique<DirectoryController>(*client, *transport);
        dh = std::make_unique<DhController>(*client, *transport);
        key = ChatKey::forChat(QString::fromStdString(chat));
    }

    test::FakeTarvoServer server;
    test::FakeMessageService& messages = server.addGroup(std::make_unique<test::FakeMessageService>(server));
    test::FakeHistoryService& history = server.addGroup(std::make_unique<test::FakeHistoryService>(server, messages));
    test::MemoryAccountStorage storage;
    std::unique_ptr<ApiTransport> transport;
    std::unique_ptr<ReliableClient> client;
    std::unique_ptr<DirectoryController> directoryController;
    std::unique_ptr<DhController> dh;
    ChatKey key;
};

// What the screens are built with: in-memory stores; a fake server where a screen needs one.
struct ScreenFakes {
    MemorySecureStore store;
    QTemporaryDir supportFolder;
    std::unique_ptr<ConversationFakes> conversation;
};

struct Screen {
    const char* name;
    std::function<QWidget*(ScreenFakes&)> make;
    // How long the screen's own loading may take before the picture.
    int settleMs = 0;
};

std::vector<Screen> screens() {
    return {
        {"sign-in",
         [](ScreenFakes& f) -> QWidget* {
             ConnectEnvironment e;
             e.secureStore = &f.store;
             e.supportFolder = f.supportFolder.path();
             return new ConnectScreen(e, false, std::nullopt);
         }},
        {"signed-in", [](ScreenFakes&) -> QWidget* { return new SignedInPage(nullptr); }},
        {"conversation",
         [](ScreenFakes& f) -> QWidget* {
             f.conversation = std::make_unique<ConversationFakes>();
             auto& c = *f.conversation;
             return new ConversationPane(*c.client, *c.transport, *c.dh, *c.directoryController, c.key);
         },
         1500},
    };
}

constexpr QSize kWindowSize{1100, 760};

int render(const QString& folder) {
    ScreenFakes fakes;
    l10n::LanguagePlatform language;
    language.store = &fakes.store;
    language.preferredLocales = [] { return QStringList{QStringLiteral("en")}; };
    test::await(l10n::initializeLanguage(language));
    registerApplicationFonts();
    const HaldenPresentation presentation(QStringLiteral("Tarvo Halden"));
    if (!QDir().mkpath(folder)) return 1;

    int written = 0;
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("hi")}) {
        test::await(l10n::selectLanguage(code));
        applyTheme(l10n::localizedTheme(presentation.theme(), code));
        for (const Screen& screen : screens()) {
            PresentationScope window(presentation);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(screen.make(fakes));
            window.resize(kWindowSize);
            window.show();
            QCoreApplication::processEvents();
            QElapsedTimer settling;
            settling.start();
            while (settling.elapsed() < screen.settleMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const QString path = folder + QLatin1Char('/') + QLatin1String(screen.name) + QLatin1Char('-') + code +
                                 QLatin1String(".png");
            if (!window.grab().save(path)) {
                std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
                return 1;
            }
            ++written;
        }
    }
    std::printf("screenshots: %d images in %s\n", written, qPrintable(folder));
    return 0;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tarvo::test::trustTestCertificateAuthority();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tarvo-screenshots");
    return tarvo::render(folder);
}
