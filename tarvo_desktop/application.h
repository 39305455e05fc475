#pragma once

#include <QCoroFwd>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "tarvo_messenger/shell/sign_in_route.h"

class QObject;
class QWidget;

namespace tarvo {

class AudioPlayer;
class AudioRecorder;
class DeviceIdentity;
class MediaEngine;
class NativeDesktopHost;
class RingPlayer;
class SecureStore;
class TarvoApp;
class ToastService;
class WidgetDesktopWindow;

// What the program gives the sign-in screen.
struct SignInServices {
    SecureStore* secureStore = nullptr;
    DeviceIdentity* device = nullptr;
    // Account documents live here.
    QString supportFolder;
    // Empty: the built-in default origin.
    QString defaultServer;
    // Opens a web page with the system's handler (the legal page); throws
    // StateError when no handler starts.
    std::function<void(const QUrl&)> openUrl;
};

struct ApplicationEnvironment {
    // The command-line arguments after the program's name; each is a deep link.
    QStringList arguments;
    // Empty: the platform's application-data folder.
    QString supportFolder;
    // Null: the system keyring.
    SecureStore* secureStore = nullptr;
    // Whether to use the system tray where the desktop has one.
    bool useTray = true;
    // Null: the desktop's notification service on the session bus.
    ToastService* toasts = nullptr;
    // The sign-in screen for the program's services.
    std::function<SignInScreenFactory(const SignInServices&)> signIn;
    // Read for the development server only (see development_server.h).
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();

    // What the desktop offers, for tests that run the whole program; null or
    // empty takes the system's own.
    MediaEngine* media = nullptr;
    std::function<std::unique_ptr<RingPlayer>()> ringPlayers;
    std::function<AudioPlayer*(QObject* parent)> audioPlayer;
    std::function<std::unique_ptr<AudioRecorder>()> audioRecorder;
    std::function<bool(const QUrl&)> openUrl;
};

// The running program: everything main makes, alive until the process ends.
class Application {
public:
    ~Application();

    QWidget& window() const;
    NativeDesktopHost& host() const;
    TarvoApp& root() const;
    WidgetDesktopWindow& windowControl() const;

private:
    Application();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    friend QCoro::Task<std::unique_ptr<Application>> startApplication(ApplicationEnvironment environment);
};

// Starts the program inside a running QApplication: hands the arguments to an
// already running instance (then answers null), else prepares the language and
// the desktop host and shows the window with the sign-in screen. Links that
// later starts hand over meanwhile wait for the host. Throws what the
// language, the host or the development server set-up throws, and StateError
// when a running instance does not take the arguments.
QCoro::Task<std::unique_ptr<Application>> startApplication(ApplicationEnvironment environment);

// Ends a started program: its screens go first (each ends its account:
// drafts saved, storage closed), then the host and the services; waits until
// the requests they left in flight have unwound, so no network thread still
// works while Qt goes. The program's exit status.
QCoro::Task<int> endApplication(std::unique_ptr<Application> app);

// The program's entry: makes the QApplication, starts and runs the program;
// the exit code (0 as well after a hand-over, 1 when start-up failed).
int runApplication(int argc, char** argv, std::function<SignInScreenFactory(const SignInServices&)> signIn);

// The sign-in screen exactly as the program's entry builds it.
SignInScreenFactory programSignIn(const SignInServices& services);

}  // namespace tarvo
