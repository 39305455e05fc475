#include "tarvo_desktop/application.h"

#include <QApplication>
#include <QCoroTask>
#include <QDesktopServices>
#include <QPointer>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <exception>

#include "engine/keychain/keychain_secure_store.h"
#include "message_pipeline/errors.h"
#include "tarvo_desktop/desktop_window.h"
#include "tarvo_desktop/development_server.h"
#include "tarvo_desktop/freedesktop_toast_service.h"
#include "tarvo_desktop/native_desktop_host.h"
#include "tarvo_desktop/platform_rules.h"
#include "tarvo_desktop/single_instance.h"
#include "tarvo_desktop/system_tray.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/calls/qt_ring_player.h"
#include "tarvo_messenger/calls/webrtc_media_engine.h"
#include "tarvo_messenger/device/device_identity.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/tarvo_app.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

constexpr char kProductTitle[] = "Tarvo Halden";
// The built-in bot offered to every account once; its webhook lives on our own bot host.
constexpr char kPresetBotName[] = "Quillmate";
constexpr char kPresetBotUrl[] = "https://bots.tarvohalden.app/webhook";

// Ends the program once its screens are gone and the requests they left in
// flight have unwound, so no network thread is still working while Qt goes.
QCoro::Task<void> endProgram(std::unique_ptr<Application>* running) {
    running->reset();
    co_await ApiTransport::settled(std::chrono::seconds(2));
    QCoreApplication::exit(0);
}

// Runs the start and keeps what it made; ends the event loop when there is
// nothing to run (handed over, or failed), and the program when its window
// is closed for good.
QCoro::Task<void> startAndKeep(ApplicationEnvironment environment, std::unique_ptr<Application>* running) {
    try {
        *running = co_await startApplication(std::move(environment));
        if (!*running) {
            QCoreApplication::exit(0);
            co_return;
        }
        // Queued: the window that emits goes with the program.
        QObject::connect(
            &(*running)->windowControl(), &WidgetDesktopWindow::ended, qApp,
            [running] {
                auto ending = endProgram(running);
                Q_UNUSED(ending);  // ends in QCoreApplication::exit
            },
            Qt::QueuedConnection);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProductTitle, error.what());
        QCoreApplication::exit(1);
    }
}

}  // namespace

namespace {

// The call media start GStreamer, which the program needs only once a call is
// placed or accepted; starting it at launch would slow every start.
class LazyMediaEngine : public MediaEngine {
public:
    QCoro::Task<std::unique_ptr<MediaSession>> open(IceConfig config) override {
        if (!m_engine) m_engine = std::make_unique<WebRtcMediaEngine>();
        return m_engine->open(std::move(config));
    }

private:
    std::unique_ptr<WebRtcMediaEngine> m_engine;
};

}  // namespace

struct Application::Impl {
    std::unique_ptr<SecureStore> ownStore;
    SecureStore* store = nullptr;
    std::unique_ptr<DeviceIdentity> device;
    std::unique_ptr<HaldenPresentation> presentation;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<WidgetDesktopWindow> windowControl;
    std::unique_ptr<SystemDesktopTray> tray;
    std::unique_ptr<FreedesktopToastService> toasts;
    std::unique_ptr<NativeDesktopHost> host;
    std::unique_ptr<SingleInstance> instance;
    LazyMediaEngine media;
    TarvoApp* root = nullptr;
};

Application::Application() : m_impl(std::make_unique<Impl>()) {}

Application::~Application() {
    // The window and the root view go before the host and the services they use.
    m_impl->window.reset();
}

QWidget& Application::window() const {
    return *m_impl->window;
}

NativeDesktopHost& Application::host() const {
    return *m_impl->host;
}

TarvoApp& Application::root() const {
    return *m_impl->root;
}

WidgetDesktopWindow& Application::windowControl() const {
    return *m_impl->windowControl;
}

QCoro::Task<std::unique_ptr<Application>> startApplication(ApplicationEnvironment environment) {
    Q_ASSERT(environment.signIn);
    QString folder = environment.supportFolder;
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const std::optional<QString> devServer = useDevelopmentServer(environment.variables);
    // A development run keeps nothing where the product keeps its state: its own
    // support folder (and so its own single instance) and its own keyring entries,
    // so the development origin is never remembered for the product.
    if (devServer) folder += QStringLiteral("/development");

    const QString instanceName = SingleInstance::nameFor(folder);
    const bool handedOff = co_await SingleInstance::handOff(instanceName, environment.arguments);
    if (handedOff) co_return std::unique_ptr<Application>();

    std::unique_ptr<Application> app(new Application());
    Application::Impl& parts = *app->m_impl;
    parts.store = environment.secureStore;
    if (!parts.store) {
        parts.ownStore = devServer ? std::make_unique<KeychainSecureStore>(QString::fromLatin1(kDevelopmentService))
                                   : std::make_unique<KeychainSecureStore>();
        parts.store = parts.ownStore.get();
    }
    // Listen before the first await that could let a later start slip past.
    parts.instance = std::make_unique<SingleInstance>(instanceName);
    parts.instance->listen();

    l10n::LanguagePlatform language;
    language.store = parts.store;
    language.preferredLocales = [] { return l10n::systemPreferredLocales(); };
    co_await l10n::initializeLanguage(language);

    parts.window = std::make_unique<QWidget>();
    parts.windowControl = std::make_unique<WidgetDesktopWindow>(*parts.window);
    if (environment.useTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        parts.tray = std::make_unique<SystemDesktopTray>();
    }
    DesktopPlatform platform;
    platform.supportFolder = folder;
    platform.window = parts.windowControl.get();
    platform.tray = parts.tray.get();
    if (environment.toasts) {
        platform.toasts = environment.toasts;
    } else {
        parts.toasts = std::make_unique<FreedesktopToastService>();
        platform.toasts = parts.toasts.get();
    }
    platform.openUrl = environment.openUrl;
    parts.host = std::make_unique<NativeDesktopHost>(std::move(platform));
    parts.host->initialize(environment.arguments);
    co_await parts.host->setUpToasts();
    QObject::connect(parts.instance.get(), &SingleInstance::argumentsReceived, parts.host.get(),
                     [host = parts.host.get()](const QStringList& arguments) {
                         for (const QString& argument : arguments) host->acceptLink(argument);
                     });

    parts.device = std::make_unique<DeviceIdentity>(*parts.store);
    parts.presentation = std::make_unique<HaldenPresentation>(
        QString::fromLatin1(kProductTitle),
        PresetBot{QString::fromLatin1(kPresetBotName), QString::fromLatin1(kPresetBotUrl)});

    SignInServices services;
    services.secureStore = parts.store;
    services.device = parts.device.get();
    services.supportFolder = folder;
    services.defaultServer = devServer.value_or(QString());
    services.openUrl = [open = environment.openUrl](const QUrl& url) {
        const bool opened = open ? open(url) : QDesktopServices::openUrl(url);
        if (!opened) throw StateError("No URL handler");
    };

    ChatScreenServices chat;
    chat.secureStore = parts.store;
    chat.device = parts.device.get();
    chat.host = parts.host.get();
    chat.openUrl = services.openUrl;
    chat.media = environment.media ? environment.media : &parts.media;
    chat.ringPlayers = environment.ringPlayers;
    if (!chat.ringPlayers) {
        chat.ringPlayers = [] { return std::unique_ptr<RingPlayer>(std::make_unique<QtRingPlayer>()); };
    }
    chat.audioPlayer = environment.audioPlayer;
    chat.audioRecorder = environment.audioRecorder;
    chat.sendKey = [](int key, int composingStart, int composingEnd, Qt::KeyboardModifiers modifiers) {
        return desktopSendKey(key, ComposingRange{composingStart, composingEnd}, modifiers);
    };
    parts.root = new TarvoApp(*parts.presentation, environment.signIn(services), chat, parts.window.get());
    auto* layout = new QVBoxLayout(parts.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(parts.root);
    // A start link may have shown the window already, and a late child is not shown with it.
    parts.root->show();
    parts.host->showWindow();
    co_return app;
}

int runApplication(int argc, char** argv, std::function<SignInScreenFactory(const SignInServices&)> signIn) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProductTitle));
    QApplication::setApplicationVersion(QStringLiteral(TARVO_VERSION));
    // Closing the window hides it; only the host's quit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    ApplicationEnvironment environment;
    environment.arguments = QApplication::arguments().mid(1);
    environment.signIn = std::move(signIn);
    std::unique_ptr<Application> running;
    QTimer::singleShot(0, &qtApp, [&environment, &running] { startAndKeep(std::move(environment), &running); });
    const int code = QApplication::exec();
    running.reset();
    return code;
}

}  // namespace tarvo
