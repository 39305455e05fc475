/*
 * Starts the desktop program inside the test process and checks what each start leaves behind. The
 * ApplicationTest cases run startApplication on an environment from the fixture and look at the
 * window, navigator and host of the result; a null result means the start handed its arguments to
 * a running instance. The SingleInstanceTest cases work on the socket below that hand-over, with a
 * stale file, a busy listener or another user's process at the far end. Language and environment
 * variables belong to the whole process, so tests that change them set them again before they end.
 */
#include "tarvo_desktop/application.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "engine/toast_service.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/completion.h"
#include "message_pipeline/errors.h"
#include "tarvo_desktop/desktop_window.h"
#include "tarvo_desktop/development_server.h"
#include "tarvo_desktop/native_desktop_host.h"
#include "tarvo_desktop/single_instance.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/notifications.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/tarvo_app.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/gated_secure_store.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_tls.h"
#include "tests/tarvo_desktop/fake_desktop.h"
#include "tests/tarvo_desktop/stand_in_sign_in.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// A notification service that takes the set-up and answers only when told.
class SlowToastService : public ToastService {
public:
    QCoro::Task<void> setUp(ToastSetup) override {
        // The copy shares its state with answer and lives in the coroutine's frame, so completing
        // answer resumes this call.
        const Completion gate = answer;
        co_await gate.wait();
    }
    QCoro::Task<void> show(Toast) override { co_return; }
    QCoro::Task<void> cancel(qint64) override { co_return; }

    Completion answer;
};

// An account whose server is not reachable: the chat screen only shows it.
std::shared_ptr<SignedInAccount> offlineAccount() {
    auto account = std::make_shared<SignedInAccount>();
    account->session = SavedSession{u"https://127.0.0.1:9"_s, u"alice"_s, u"token"_s, std::nullopt};
    // Starts without a stored document, so the load below works on an empty account.
    account->storage = std::make_unique<test::MemoryAccountStorage>();
    account->transport = std::make_shared<ApiTransport>(account->session.server, account->session.token);
    account->client = std::make_unique<ReliableClient>(*account->storage, *account->transport, u"alice"_s);
    // Loaded before the DhController is built on the client. No server answers here, so loading
    // has to manage without one.
    test::await(account->client->load());
    account->keys = std::make_unique<DhController>(*account->client, *account->transport);
    return account;
}

// Gives each test a folder and a store of its own. Two environments from one test name the same
// support folder, which makes their programs the same instance. Folder and store are members, so
// they outlive the applications held in the test body.
class ApplicationTest : public ::testing::Test {
protected:
    ApplicationEnvironment environment(QStringList arguments = {}) {
        ApplicationEnvironment env;
        env.arguments = std::move(arguments);
        env.supportFolder = m_dir.filePath(u"support"_s);
        env.secureStore = &m_store;
        env.useTray = false;
        env.signIn = test::standInSignIn;
        // Left empty, so development server variables in the shell that runs the tests have no
        // effect.
        env.variables = QProcessEnvironment();
        return env;
    }

    QTemporaryDir m_dir;
    MemorySecureStore m_store;
};

TEST_F(ApplicationTest, StartsToTheSignInWindowAndHandsOverTheAccount) {
    auto app = test::await(startApplication(environment({u"tarvo-halden://action/location"_s})));
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_EQ(app->window().windowTitle(), u"Tarvo Halden"_s);
    EXPECT_EQ(app->host().takeAction(), u"https://tarvohalden.app/action/location"_s);

    Navigator& navigator = app->root().navigator();
    auto* signIn = qobject_cast<test::StandInSignInScreen*>(navigator.current());
    ASSERT_TRUE(signIn);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_TRUE(signIn->autoRestore);
    EXPECT_EQ(signIn->notice, std::nullopt);
    const SignInServices& services = signIn->environment.services;
    EXPECT_EQ(services.secureStore, &m_store);
    EXPECT_TRUE(services.device);
    EXPECT_EQ(services.supportFolder, m_dir.filePath(u"support"_s));
    EXPECT_EQ(services.defaultServer, QString());  // the built-in origin

    const auto account = offlineAccount();
    Q_EMIT signIn->signedIn(account);
    auto* page = qobject_cast<ChatScreen*>(navigator.current());
    ASSERT_TRUE(page);
    EXPECT_EQ(&page->controller().account(), account.get());
    EXPECT_TRUE(page->controller().hasDesktopHost());
    // The chat screen has replaced the sign-in screen instead of being stacked on it, so there is
    // no page to go back to.
    EXPECT_EQ(navigator.depth(), 1);

    app->root().showSignIn(u"Session expired"_s);
    auto* again = qobject_cast<test::StandInSignInScreen*>(navigator.current());
    ASSERT_TRUE(again);
    // Unlike at program start, a return to sign-in with a notice does not ask for an automatic
    // restore.
    EXPECT_FALSE(again->autoRestore);
    EXPECT_EQ(again->notice, u"Session expired"_s);
}

TEST_F(ApplicationTest, TheSignInWindowLoadsNoMediaAndTheChatScreenLoadsThemInTheBackground) {
    // Libraries stay mapped for the whole process, so once another test has opened a chat screen
    // the check below could not tell who loaded them.
    if (test::libraryLoaded(u"tarvo_media"_s)) GTEST_SKIP() << "an earlier test of this process loaded the media";
    auto app = test::await(startApplication(environment()));
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->window().isVisible());
    for (const QString& media : {u"tarvo_media"_s, u"libQt6Multimedia"_s, u"libgstreamer"_s}) {
        EXPECT_FALSE(test::libraryLoaded(media)) << media.toStdString() << " is loaded at the sign-in window";
    }

    auto* signIn = qobject_cast<test::StandInSignInScreen*>(app->root().navigator().current());
    ASSERT_TRUE(signIn);
    Q_EMIT signIn->signedIn(offlineAccount());
    ASSERT_TRUE(qobject_cast<ChatScreen*>(app->root().navigator().current()));
    // Loaded on a worker, so the chat screen is up before the media are. The
    // plug-in is mapped before the libraries it needs, so wait for those too.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return test::libraryLoaded(u"tarvo_media"_s) && test::libraryLoaded(u"libQt6Multimedia"_s); }, 10000));
}

TEST_F(ApplicationTest, QuitFromTheMenuEndsTheProgramCleanlyWithStatusZero) {
    // No notification service on this bus: the host reports toasts unsupported.
    auto app = test::await(startApplication(environment()));
    ASSERT_TRUE(app);
    Navigator& navigator = app->root().navigator();
    auto* signIn = qobject_cast<test::StandInSignInScreen*>(navigator.current());
    ASSERT_TRUE(signIn);
    // The test keeps its own reference, so storage is still valid after the program has ended and
    // closed can be read.
    const auto account = offlineAccount();
    auto* storage = static_cast<test::MemoryAccountStorage*>(account->storage.get());
    Q_EMIT signIn->signedIn(account);
    auto* chat = qobject_cast<ChatScreen*>(navigator.current());
    ASSERT_TRUE(chat);
    Notifications* notifications = chat->controller().notifications();
    ASSERT_TRUE(notifications);
    // The screen's notifications are bound to the host and have its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications->permission().isEmpty(); }, 5000));

    QAction* quit = chat->action(ToolbarControl::Quit);
    ASSERT_TRUE(quit);
    // Watches before the trigger, so an end announced at once is counted too.
    QSignalSpy ended(&app->windowControl(), &WidgetDesktopWindow::ended);
    quit->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() == 1; }, 5000));

    // The screens go before the host they detach from; their account's
    // storage closes after its last save, and the status is 0.
    EXPECT_EQ(test::await(endApplication(std::move(app))), 0);
    EXPECT_TRUE(storage->closed);
}

TEST_F(ApplicationTest, ASecondStartHandsItsLinksToTheFirst) {
    auto first = test::await(startApplication(environment()));
    ASSERT_TRUE(first);
    // The same support folder leads to the first program's socket. The list also holds a flag that
    // is no link, and the first program still ends up with the camera link.
    auto second = test::await(startApplication(environment({u"--x"_s, u"tarvo-halden://action/camera"_s})));
    EXPECT_FALSE(second);
    EXPECT_EQ(first->host().takeAction(), u"https://tarvohalden.app/action/camera"_s);

    // A start with another support folder is another instance.
    QTemporaryDir otherDir;
    auto env = environment();
    // The name of the socket is derived from the support folder, so this start finds no program to
    // hand over to.
    env.supportFolder = otherDir.path();
    auto other = test::await(startApplication(env));
    EXPECT_TRUE(other);
}

// Notes, at the first show of the watched window, the language then set and
// the text of the sign-in screen's first visible line.
class FirstShow : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the first show is recorded; later ones must not overwrite what the user saw first.
        if (event->type() == QEvent::Show && !seen) {
            seen = true;
            language = l10n::language().code();
            if (auto* line = watched->findChild<QLabel*>(u"connectRestoringText"_s)) text = line->text();
        }
        // Never consumes the event, so the window goes on to show as usual.
        return false;
    }

    bool seen = false;
    QString language;
    QString text;
};

// The program's top-level window that holds the root view, once one exists.
QWidget* programWindow() {
    // Searches by content, since the test has no Application to ask while the start is still
    // running.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->findChild<TarvoApp*>()) return top;
    }
    return nullptr;
}

TEST_F(ApplicationTest, TheWindowIsBuiltWhileTheKeyringReadsTheLanguageAndFirstShowsInIt) {
    const l10n::LanguageScope language;
    test::GatedSecureStore keyring;
    // Written to the inner store directly, past the gate, so this call is not held back.
    test::await(keyring.inner().write(QString(l10n::kPreferenceKey), u"de"_s));
    auto env = environment({u"tarvo-halden://action/location"_s});
    env.secureStore = &keyring;
    // The program's own sign-in is used here, because the test looks for its connectScreen and
    // connectRestoringText widgets.
    env.signIn = programSignIn;
    // Not awaited: the start runs until the keyring holds it, and the waits below let its other
    // work go on.
    QCoro::Task<std::unique_ptr<Application>> starting = startApplication(env);

    // The round trips overlap the building: while the keyring still holds the
    // language, the window and its sign-in screen come to exist, and nothing
    // is shown yet, not even for the start link.
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return programWindow() && programWindow()->findChild<QWidget*>(u"connectScreen"_s); }, 5000));
    EXPECT_GT(keyring.waiting(), 0);
    // The language is asked for before anything else in the store, since the first show depends on
    // it.
    EXPECT_EQ(keyring.calls().front(), u"read:"_s + l10n::kPreferenceKey);
    QWidget* window = programWindow();
    EXPECT_FALSE(window->isVisible());
    FirstShow firstShow;
    // Installed while the window is still hidden, so the first show cannot be missed.
    window->installEventFilter(&firstShow);
    EXPECT_FALSE(starting.isReady());

    keyring.release();
    auto app = test::await(std::move(starting));
    ASSERT_TRUE(app);
    // The window built during the wait is the one shown, not a second one made after the language
    // was known.
    EXPECT_EQ(&app->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(app->host().takeAction(), u"https://tarvohalden.app/action/location"_s);
    ASSERT_TRUE(firstShow.seen);
    EXPECT_EQ(firstShow.language, u"de"_s);
    // tr answers in the current language, so this comparison must come before the switch back to
    // English.
    EXPECT_EQ(firstShow.text, l10n::tr("s029"));
    window->removeEventFilter(&firstShow);
    test::await(l10n::selectLanguage(u"en"_s));  // the locale too, for the tests after this one
}

TEST_F(ApplicationTest, ALinkHandedOverWhileTheProgramStartsWaitsForItsHost) {
    // The keyring holds the first start at its language, before its host has started.
    test::GatedSecureStore keyring;
    auto env = environment();
    env.secureStore = &keyring;
    QCoro::Task<std::unique_ptr<Application>> starting = startApplication(env);
    // A waiting read shows that the first start has reached the keyring, where it stays until
    // release.
    ASSERT_TRUE(QTest::qWaitFor([&keyring] { return keyring.waiting() > 0; }, 5000));

    // Uses the fixture's own store, which holds nothing back, so only the first start is stuck.
    // This one can finish only if the first program already answers on its socket.
    auto second = test::await(startApplication(environment({u"tarvo-halden://action/camera"_s})));
    EXPECT_FALSE(second);  // handed over: this start ends

    keyring.release();
    auto first = test::await(std::move(starting));
    ASSERT_TRUE(first);
    // The link was taken before there was a host and must still reach it once the start completes.
    EXPECT_EQ(first->host().takeAction(), u"https://tarvohalden.app/action/camera"_s);
}

TEST_F(ApplicationTest, TheWindowShowsBeforeTheNotificationServiceAnswers) {
    // Declared before the application, so the service outlives the host that uses it.
    SlowToastService toasts;
    auto env = environment();
    env.toasts = &toasts;
    QCoro::Task<std::unique_ptr<Application>> starting = startApplication(env);
    // The start must finish while answer is still incomplete; if it awaited the service, this
    // would time out.
    ASSERT_TRUE(QTest::qWaitFor([&starting] { return starting.isReady(); }, 5000));
    auto app = test::await(std::move(starting));
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->window().isVisible());
    EXPECT_FALSE(app->host().notificationsReady());

    toasts.answer.complete();
    // Waits for the host's set-up task to resume after the answer, as completing alone need not
    // have run it yet.
    test::await(app->host().toastSetUpFinished());
    EXPECT_TRUE(app->host().notificationsReady());
}

TEST_F(ApplicationTest, ADevelopmentRunKeepsItsStateApartFromTheProducts) {
    const QString caPath = m_dir.filePath(u"ca.pem"_s);
    QFile ca(caPath);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    // The CA goes to disk because the variable carries a path, not the certificate itself.
    ca.write(test::testCertificateAuthorityPem());
    ca.close();

    // Kept running on the same support folder, so a development start that shared its instance
    // would hand over and return null.
    auto product = test::await(startApplication(environment()));
    ASSERT_TRUE(product);
    auto env = environment();
    env.variables.insert(QString(kDevServerVariable), u"https://127.0.0.1:8443"_s);
    env.variables.insert(QString(kDevCaVariable), caPath);
    // Not handed to the running product: the development run is its own instance.
    auto development = test::await(startApplication(env));
    ASSERT_TRUE(development);

    auto* signIn = qobject_cast<test::StandInSignInScreen*>(development->root().navigator().current());
    ASSERT_TRUE(signIn);
    const SignInServices& services = signIn->environment.services;
    EXPECT_EQ(services.defaultServer, u"https://127.0.0.1:8443"_s);
    // The subfolder keeps the saved state apart and also gives the run a socket name of its own.
    EXPECT_EQ(services.supportFolder, m_dir.filePath(u"support/development"_s));
}

TEST_F(ApplicationTest, ALanguageChangeKeepsTheShownScreenAndRelabelsTheTray) {
    auto app = test::await(startApplication(environment()));
    ASSERT_TRUE(app);
    QWidget* shown = app->root().navigator().current();

    // The fixture's application has no tray, so a second host with fakes is set up to observe the
    // menu.
    test::FakeDesktopWindow window;
    test::FakeDesktopTray tray;
    DesktopPlatform platform;
    platform.supportFolder = m_dir.filePath(u"tray"_s);
    platform.window = &window;
    platform.tray = &tray;
    NativeDesktopHost host(std::move(platform));
    host.initialize({});
    // Counted after initialize, so the check below sees only what the language change adds:
    // exactly one new menu.
    const int menus = tray.menus;

    test::await(l10n::selectLanguage(u"de"_s));
    EXPECT_EQ(app->root().navigator().current(), shown);
    EXPECT_EQ(QLocale().name(), u"de_DE"_s);
    EXPECT_EQ(tray.menus, menus + 1);
    EXPECT_EQ(tray.menu[0].label, l10n::tr("desktop_show"));
    // tr alone would also match an untranslated label; differing from the English text shows that
    // the menu really changed language.
    EXPECT_NE(tray.menu[0].label, u"Open Tarvo Halden"_s);

    // Checks the way back and also leaves the process in English for later tests.
    test::await(l10n::selectLanguage(u"en"_s));
    EXPECT_EQ(tray.menu[0].label, u"Open Tarvo Halden"_s);
}

// A socket file that no program listens on, as a crash leaves it.
void leaveStaleSocket(const QString& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // Strictly less leaves room for the terminating zero, which the zero-initialised address
    // already holds.
    ASSERT_LT(size_t(encoded.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // bind creates the file and closing the descriptor does not remove it. As nothing ever
    // listened, connecting to it is refused.
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(descriptor);
}

TEST(SingleInstanceTest, HandsLinksToTheRunningProgramAndReplacesOnlyAStaleSocket) {
    // The support folder need not exist; only its path goes into the name.
    const QString name = SingleInstance::nameFor(u"/nonexistent/for/the/test"_s);
    // Removes what an interrupted earlier run may have left, so the first hand-off really meets no
    // socket.
    QLocalServer::removeServer(name);
    EXPECT_FALSE(test::await(SingleInstance::handOff(name, {u"a"_s})));
    leaveStaleSocket(name);
    // A stale socket gives the same answer as none: false, nobody took the arguments, and this
    // start may go on.
    EXPECT_FALSE(test::await(SingleInstance::handOff(name, {u"a"_s})));

    SingleInstance first(name);
    // Listening succeeds although the stale file is still there, so it has been replaced.
    ASSERT_TRUE(first.listen());
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&received](const QStringList& arguments) { received << arguments; });
    // Taken and answered while the program is starting; delivered once it is ready.
    const QStringList arguments{u"tarvo-halden://action/contact?name=\u00C5sa"_s, u""_s, u"--flag"_s};
    // The list holds a non-ASCII letter, an empty string and a flag; all three must arrive
    // unchanged and as separate arguments.
    EXPECT_TRUE(test::await(SingleInstance::handOff(name, arguments)));
    EXPECT_TRUE(test::await(SingleInstance::handOff(name, {u"second"_s})));
    // True from handOff only means taken: both lists are held until delivery starts.
    EXPECT_TRUE(received.isEmpty());
    first.startDelivering();
    // Both lists are there as soon as startDelivering returns, in the order they were handed over.
    EXPECT_EQ(received, (QList<QStringList>{arguments, {u"second"_s}}));
    EXPECT_TRUE(test::await(SingleInstance::handOff(name, {u"third"_s})));
    EXPECT_EQ(received.last(), QStringList{u"third"_s});
}

TEST(SingleInstanceTest, ABusyProgramKeepsItsSocketAndNoSecondProgramStarts) {
    const QString name = SingleInstance::nameFor(u"/nonexistent/busy"_s);
    QLocalServer::removeServer(name);
    // Busy: the system queues our connections, the program reads none of them.
    QLocalServer busy;
    // Its connections are never read, so a client can connect but gets no answer.
    ASSERT_TRUE(busy.listen(name));
    int connections = 0;
    QObject::connect(&busy, &QLocalServer::newConnection, [&connections] { ++connections; });

    // Silence until the 300 ms limit throws instead of returning false, because false would let
    // the caller start as a second program.
    EXPECT_THROW(test::await(SingleInstance::handOff(name, {u"tarvo-halden://action/camera"_s}, 300ms)), StateError);
    SingleInstance second(name);
    // The socket has a live listener, so listen must refuse and leave the file alone.
    EXPECT_FALSE(second.listen());

    // The name still leads to the busy program.
    const int before = connections;
    QLocalSocket later;
    later.connectToServer(name);
    EXPECT_TRUE(QTest::qWaitFor([&] { return connections > before; }, 5000));
}

TEST(SingleInstanceTest, TheSocketLivesInAFolderOnlyThisUserCanEnter) {
    const QString name = SingleInstance::nameFor(u"/some/support"_s);
    EXPECT_NE(name, SingleInstance::nameFor(u"/other/support"_s));
    const QFileInfo socket(name);
    ASSERT_TRUE(socket.isAbsolute());
    struct stat folder {};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(QFile::encodeName(socket.absolutePath()).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::geteuid());
    // 077 covers the rights of group and others: 0700 leaves 0, while 0750 would leave 050.
    EXPECT_EQ(folder.st_mode & 077, 0u);
}

// A runtime folder that is not this user's own real folder never gets the
// socket: start-up either refuses it or uses a private folder elsewhere.
TEST(SingleInstanceTest, AnUntrustedRuntimeFolderNeverHoldsTheSocket) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir dir;
    const QString own = dir.filePath(u"own"_s);
    ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
    // The link points to the good folder and must still be turned down, as it is not a real folder
    // itself.
    const QString link = dir.filePath(u"link"_s);
    ASSERT_TRUE(QFile::link(own, link));
    const QString strangers = dir.filePath(u"strangers"_s);
    ASSERT_EQ(::mkdir(QFile::encodeName(strangers).constData(), 0700), 0);
    // Only root can give a folder away. For another user, strangers would stay their own folder,
    // so that case is left out.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(QFile::encodeName(strangers).constData(), 65534, 65534), 0);
    }

    struct Case {
        QString folder;
        bool trusted;
    };
    std::vector<Case> cases{{own, true}, {link, false}};
    if (root) cases.push_back({strangers, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.folder));
        QString name;
        try {
            name = SingleInstance::nameFor(u"/s"_s);
        } catch (const StateError&) {
            // Refusing is one of two allowed outcomes, but only for a folder that must not be
            // used.
            EXPECT_FALSE(c.trusted);
            continue;
        }
        // Works both ways: the user's own folder must hold the socket, and the others must not.
        EXPECT_EQ(name.startsWith(c.folder + u'/'), c.trusted);
        struct stat folder {};
        // Wherever the socket went, its folder must be a real one, owned by this user and closed
        // to others.
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_uid, ::geteuid());
        EXPECT_EQ(folder.st_mode & 077, 0u);
    }
    // A null value means the variable was not set, so it is removed instead of being set to an
    // empty string.
    if (saved.isNull()) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", saved);
    }
}

// Another user's program listening on a path: answers "ok" to each line and
// reports through report how many bytes reached it. Needs root to become nobody.
pid_t startStrangersProgram(const QString& path, int report) {
    const pid_t pid = ::fork();
    // The parent returns here with the child's id, or with -1 if fork failed, which the caller
    // checks.
    if (pid != 0) return pid;
    // The child: plain system calls only, then _exit.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // The order matters. bind runs as root, since the other user could not create a file in the
    // private folder; the group changes before the user, as that right is lost afterwards; and
    // listen comes last, because the system records the listener's identity for its peers at that
    // moment.
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 4) != 0) {
        ::_exit(2);
    }
    const char ready = 'r';
    // One byte tells the parent that the socket is listening, so the hand-off cannot come too
    // early.
    if (::write(report, &ready, 1) != 1) ::_exit(2);
    const int peer = ::accept(listener, nullptr, nullptr);
    long total = 0;
    char buffer[4096];
    // Reads until the peer closes. If accept failed, the loop is skipped and the total stays 0.
    for (ssize_t n = 0; peer >= 0 && (n = ::read(peer, buffer, sizeof(buffer))) > 0;) {
        total += n;
        if (std::memchr(buffer, '\n', size_t(n)) != nullptr && ::write(peer, "ok\n", 3) != 3) break;
    }
    if (::write(report, &total, sizeof(total)) != sizeof(total)) ::_exit(2);
    ::_exit(0);
}

TEST(SingleInstanceTest, LinksNeverGoToAnotherUsersProgram) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
    QTemporaryDir dir;
    const QString name = dir.filePath(u"tarvo-halden-socket"_s);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t stranger = startStrangersProgram(name, report[1]);
    ASSERT_GT(stranger, 0);
    ::close(report[1]);
    pollfd ready{report[0], POLLIN, 0};
    // The parent has closed its copy of the write end, so a child that dies early ends the pipe:
    // poll returns and the read gives 0 instead of 1, without a hang.
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    char listening = 0;
    ASSERT_EQ(::read(report[0], &listening, 1), 1);

    // The listener would answer "ok", so only a check of who is listening can make this throw.
    EXPECT_THROW(test::await(SingleInstance::handOff(name, {u"tarvo-halden://action/contact?username=ada"_s})),
                 StateError);
    // Starts at -1, so the 0 expected below can only have come from the child.
    long received = -1;
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    ASSERT_EQ(::read(report[0], &received, sizeof(received)), ssize_t(sizeof(received)));
    // The child counts whatever arrives, so 0 shows that the link was held back and not merely
    // left unacknowledged.
    EXPECT_EQ(received, 0);
    ::close(report[0]);
    int status = 0;
    ::waitpid(stranger, &status, 0);
    // The child exits with 2 when one of its own calls fails, which would make the byte count
    // worthless.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DevelopmentServerTest, OnlyALoopbackHttpsOriginWithItsCa) {
    QTemporaryDir dir;
    const QString caPath = dir.filePath(u"ca.pem"_s);
    QFile ca(caPath);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(test::testCertificateAuthorityPem());
    ca.close();
    // A file that exists but holds no certificate, as opposed to the missing path in the cases
    // below.
    const QString notPem = dir.filePath(u"not.pem"_s);
    QFile bad(notPem);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a certificate");
    bad.close();

    struct Case {
        QString server;
        QString ca;
        std::optional<QString> origin;  // nullopt: refused
    };
    const Case cases[] = {
        {u"https://127.0.0.1:8443"_s, caPath, u"https://127.0.0.1:8443"_s},
        {u"https://localhost:9000/"_s, caPath, u"https://localhost:9000"_s},
        {u"https://[::1]:9000"_s, caPath, u"https://[::1]:9000"_s},
        {u"https://chat.example"_s, caPath, std::nullopt},
        {u"https://10.0.0.2:8443"_s, caPath, std::nullopt},
        {u"http://127.0.0.1:8443"_s, caPath, std::nullopt},
        {u"https://127.0.0.1:8443"_s, QString(), std::nullopt},
        {u"https://127.0.0.1:8443"_s, dir.filePath(u"missing.pem"_s), std::nullopt},
        {u"https://127.0.0.1:8443"_s, notPem, std::nullopt},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        env.insert(QString(kDevServerVariable), c.server);
        // An empty entry leaves the variable unset, so that case tests a server named without any
        // CA.
        if (!c.ca.isEmpty()) env.insert(QString(kDevCaVariable), c.ca);
        if (c.origin) {
            EXPECT_EQ(useDevelopmentServer(env), c.origin) << c.server.toStdString();
        } else {
            EXPECT_THROW(useDevelopmentServer(env), StateError) << c.server.toStdString();
        }
    }
    // With neither variable set nothing is refused: nullopt stands for an ordinary run.
    EXPECT_EQ(useDevelopmentServer(QProcessEnvironment()), std::nullopt);
}

}  // namespace
}  // namespace tarvo
