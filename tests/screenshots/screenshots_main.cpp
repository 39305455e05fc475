// Renders every screen built so far offscreen, in English and Hindi, as PNG
// files for a person to look at (scripts/screenshots). Each screen is built
// with fakes; adding a screen is one line in screens().
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/chat_tools/local_drafts.h"
#include "tarvo_messenger/composer/composer.h"
#include "tarvo_messenger/composer/composer_controller.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/emoji_picker.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/outgoing_preview_dialog.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/signed_in_page.h"
#include "tarvo_messenger/shell/theme_style.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tarvo_messenger/voice/qt_audio_devices.h"
#include "tarvo_messenger/voice/voice_recorder_dialog.h"
#include "tests/support/async.h"
#include "tests/support/fake_requester.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

// What the screens are built with: in-memory stores, no server.
struct ScreenFakes {
    MemorySecureStore store;
    QTemporaryDir supportFolder;
};

// One signed-in account without a server, for the composer: a cloud chat with bob is open.
struct ComposerAccount {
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
        drafts = std::make_unique<LocalDrafts>(client, transport.identityOrigin(), store);
        platform = std::make_unique<NoDialogs>();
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

// A dialog drawn inside the window instead of as a window of its own.
QWidget* embedded(QDialog* dialog) {
    auto* page = new QWidget();
    dialog->setParent(page, Qt::Widget);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(dialog, 0, Qt::AlignCenter);
    dialog->show();
    return page;
}

constexpr int kWindowHalf = 380;

struct Screen {
    const char* name;
    std::function<QWidget*(ScreenFakes&)> make;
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
        {"composer",
         [](ScreenFakes& f) -> QWidget* {
             auto account = std::make_shared<ComposerAccount>(f.store);
             auto* page = new QWidget();
             auto* layout = new QVBoxLayout(page);
             layout->setContentsMargins(0, 0, 0, 0);
             layout->addStretch();
             layout->addWidget(new Composer(*account->controller, page));
             account->controller->insertText(QStringLiteral("Hello Bob \U0001F44B"));
             QObject::connect(page, &QObject::destroyed, [account] {});
             return page;
         }},
        {"emoji-picker",
         [](ScreenFakes&) -> QWidget* {
             // The sheet as it opens over the bottom half of the window.
             auto* page = new QWidget();
             auto* layout = new QVBoxLayout(page);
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
        {"outgoing-preview",
         [](ScreenFakes&) -> QWidget* {
             OutgoingPreview preview{QStringLiteral("hello, can we meet tomorrow at 10?"),
                                     QStringLiteral("Hello! Can we meet tomorrow at 10:00?"),
                                     QString(64, QLatin1Char('a'))};
             return embedded(new OutgoingPreviewDialog(preview, [](const QString&) {}));
         }},
        {"outgoing-failed",
         [](ScreenFakes&) -> QWidget* {
             return embedded(new OutgoingPreviewDialog(OutgoingPreview{QStringLiteral("hello"), std::nullopt, {}}, {}));
         }},
        {"voice-recorder",
         [](ScreenFakes&) -> QWidget* {
             auto recorder = std::make_shared<QtAudioRecorder>();
             auto* player = new QtAudioPlayer();
             auto* dialog = new VoiceRecorderDialog(*recorder, *player, {});
             player->setParent(dialog);
             QObject::connect(dialog, &QObject::destroyed, [recorder] {});
             return embedded(dialog);
         }},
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
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tarvo-screenshots");
    return tarvo::render(folder);
}
