#include "tarvo_desktop/application.h"

#include "tarvo_messenger/connect/connect_screen.h"

#include <QApplication>
#include <QCoroTask>
#include <QCoroTimer>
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
#include "tarvo_messenger/device/device_identity.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/media/media_library.h"
#include "tarvo_messenger/tarvo_app.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

constexpr char kProductTitle[] = "Tarvo Halden";
// The built-in bot offered to every account once; its webhook lives on our own bot host.
constexpr char kPresetBotName[] = "Quillmate";
constexpr char kPresetBotUrl[] = "https://bots.tarvohalden.app/webhook";

// One turn of the event loop, so that work queued meanwhile runs: the
// keyring's jobs start only from the loop, and each step of its exchange goes
// on only when the loop comes round.
QCoro::Task<void> nextTurn() {
    QCoro::Task<void> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
}

// Ends the program with the status endApplication gives.
QCoro::Task<void> endProgram(std::unique_ptr<Application>* running) {
    const int status = co_await endApplication(std::move(*running));
    QCoreApplication::exit(status);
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
    std::unique_ptr<MediaLibrary> media;
    TarvoApp* root = nullptr;
};

Application::Application() : m_impl(std::make_unique<Impl>()) {}

Application::~Application() {
    // The window and the root view go before the host and the services they use,
    // and so do the pages and dialogs they handed to a deferred delete: a chat
    // screen's teardown detaches its notifications from the host.
    m_impl->window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
    auto instance = std::make_unique<SingleInstance>(instanceName);
    // A second round only when a program started between our hand-off and our
    // listen: it takes the links instead.
    for (int round = 0;; ++round) {
        QCoro::Task<bool> offer = SingleInstance::handOff(instanceName, environment.arguments);
        const bool handedOff = co_await std::move(offer);
        if (handedOff) co_return std::unique_ptr<Application>();
        // Listen before the first await that could let a later start slip past.
        if (instance->listen()) break;
        if (round > 0) throw StateError("Another start holds the program's socket");
    }

    std::unique_ptr<Application> app(new Application());
    Application::Impl& parts = *app->m_impl;
    parts.instance = std::move(instance);
    parts.store = environment.secureStore;
    if (!parts.store) {
        parts.ownStore = devServer ? std::make_unique<KeychainSecureStore>(QString::fromLatin1(kDevelopmentService))
                                   : std::make_unique<KeychainSecureStore>();
        parts.store = parts.ownStore.get();
    }

    // The saved language is read from the keyring, which answers only after
    // several round trips. The read goes out first, and everything that does
    // not need the answer is built meanwhile: the window, the host (not yet
    // started), the root view with the sign-in screen in English. Nothing is
    // shown before the language is set; setting it relabels that tree, as any
    // later change of the language does.
    l10n::LanguagePlatform language;
    language.store = parts.store;
    language.preferredLocales = [] { return l10n::systemPreferredLocales(); };
    QCoro::Task<void> languageReady = l10n::initializeLanguage(language);
    QCoro::Task<void> started = nextTurn();
    co_await std::move(started);

    parts.window = std::make_unique<QWidget>();
    parts.windowControl = std::make_unique<WidgetDesktopWindow>(*parts.window);
    if (environment.useTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        parts.tray = std::make_unique<SystemDesktopTray>();
    }
    DesktopPlatform platform;
    platform.supportFolder = folder;
    platform.window = parts.windowControl.get();
    platform.tray = parts.tray.get();
    if (!environment.toasts) parts.toasts = std::make_unique<FreedesktopToastService>();
    platform.toasts = environment.toasts ? environment.toasts : parts.toasts.get();
    platform.openUrl = environment.openUrl;
    parts.host = std::make_unique<NativeDesktopHost>(std::move(platform));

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
    // Calls, ring tones and voice notes come from the media plug-in, loaded
    // only once the chat screen starts (or at a first use before that).
    parts.media = std::make_unique<MediaLibrary>();
    MediaLibrary* media = parts.media.get();
    chat.media = environment.media ? environment.media : &media->engine();
    chat.ringPlayers = environment.ringPlayers;
    if (!chat.ringPlayers) chat.ringPlayers = [media] { return media->newRingPlayer(); };
    chat.audioPlayer = environment.audioPlayer;
    if (!chat.audioPlayer) chat.audioPlayer = [media](QObject* parent) { return media->newAudioPlayer(parent); };
    chat.audioRecorder = environment.audioRecorder;
    if (!chat.audioRecorder) chat.audioRecorder = [media] { return media->newAudioRecorder(); };
    // A whole fake set (tests) needs nothing prepared.
    const bool allFaked =
        environment.media && environment.ringPlayers && environment.audioPlayer && environment.audioRecorder;
    if (!allFaked) chat.prepareMedia = [media] { media->prepareInBackground(); };
    chat.sendKey = [](int key, int composingStart, int composingEnd, Qt::KeyboardModifiers modifiers) {
        return desktopSendKey(key, ComposingRange{composingStart, composingEnd}, modifiers);
    };
    // The keyring's connection has come up meanwhile; its next step goes out
    // before the long build of the root view.
    QCoro::Task<void> connected = nextTurn();
    co_await std::move(connected);
    // The sign-in screen's own keyring reads go out after the language's, and
    // a restored sign-in also waits for the server, so it ends after the host
    // below has started.
    parts.root = new TarvoApp(*parts.presentation, environment.signIn(services), chat, parts.window.get());
    auto* layout = new QVBoxLayout(parts.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(parts.root);

    co_await std::move(languageReady);

    // From here on the window may show: the host shows it for a start link, and
    // its tray menu is built in the language now set.
    parts.host->initialize(environment.arguments);
    QObject::connect(parts.instance.get(), &SingleInstance::argumentsReceived, parts.host.get(),
                     [host = parts.host.get()](const QStringList& arguments) {
                         for (const QString& argument : arguments) host->acceptLink(argument);
                     });
    // Links handed over while we were starting come after our own arguments.
    parts.instance->startDelivering();

    parts.host->showWindow();
    co_return app;
}

QCoro::Task<int> endApplication(std::unique_ptr<Application> app) {
    app.reset();
    co_await ApiTransport::settled(std::chrono::seconds(2));
    co_return 0;
}

int runApplication(int argc, char** argv, std::function<SignInScreenFactory(const SignInServices&)> signIn) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProductTitle));
    QApplication::setApplicationVersion(QStringLiteral(TARVO_VERSION));
    // Ties the windows to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("tarvo-halden"));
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

SignInScreenFactory programSignIn(const SignInServices& services) {
    ConnectEnvironment environment;
    environment.secureStore = services.secureStore;
    environment.supportFolder = services.supportFolder;
    environment.defaultServer = services.defaultServer;
    environment.openUrl = services.openUrl;
    environment.device = services.device;
    return [environment](SignInRequest request, SignedInHandler signedIn, QWidget* parent) -> QWidget* {
        auto* screen = new ConnectScreen(environment, request.autoRestore, request.notice, parent);
        QObject::connect(screen, &ConnectScreen::signedIn, screen, std::move(signedIn));
        return screen;
    };
}

}  // namespace tarvo
