#include "tarvo_desktop/application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "message_pipeline/account/reliable_client.h"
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
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_tls.h"
#include "tests/tarvo_desktop/fake_desktop.h"
#include "tests/tarvo_desktop/stand_in_sign_in.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// An account whose server is not reachable: the chat screen only shows it.
std::shared_ptr<SignedInAccount> offlineAccount() {
    auto account = std::make_shared<SignedInAccount>();
    account->session = SavedSession{u"https://127.0.0.1:9"_s, u"alice"_s, u"token"_s, std::nullopt};
    account->storage = std::make_unique<test::MemoryAccountStorage>();
    account->transport = std::make_shared<ApiTransport>(account->session.server, account->session.token);
    account->client = std::make_unique<ReliableClient>(*account->storage, *account->transport, u"alice"_s);
    test::await(account->client->load());
    account->keys = std::make_unique<DhController>(*account->client, *account->transport);
    return account;
}

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationEnvironment environment(QStringList arguments = {}) {
        ApplicationEnvironment env;
        env.arguments = std::move(arguments);
        env.supportFolder = m_dir.filePath(u"support"_s);
        env.secureStore = &m_store;
        env.useTray = false;
        env.signIn = test::standInSignIn;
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
    EXPECT_EQ(navigator.depth(), 1);

    app->root().showSignIn(u"Session expired"_s);
    auto* again = qobject_cast<test::StandInSignInScreen*>(navigator.current());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->autoRestore);
    EXPECT_EQ(again->notice, u"Session expired"_s);
}

TEST_F(ApplicationTest, QuitFromTheMenuEndsTheProgramCleanlyWithStatusZero) {
    // No notification service on this bus: the host reports toasts unsupported.
    auto app = test::await(startApplication(environment()));
    ASSERT_TRUE(app);
    Navigator& navigator = app->root().navigator();
    auto* signIn = qobject_cast<test::StandInSignInScreen*>(navigator.current());
    ASSERT_TRUE(signIn);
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
    auto second = test::await(startApplication(environment({u"--x"_s, u"tarvo-halden://action/camera"_s})));
    EXPECT_FALSE(second);
    EXPECT_EQ(first->host().takeAction(), u"https://tarvohalden.app/action/camera"_s);

    // A start with another support folder is another instance.
    QTemporaryDir otherDir;
    auto env = environment();
    env.supportFolder = otherDir.path();
    auto other = test::await(startApplication(env));
    EXPECT_TRUE(other);
}

TEST_F(ApplicationTest, ADevelopmentRunKeepsItsStateApartFromTheProducts) {
    const QString caPath = m_dir.filePath(u"ca.pem"_s);
    QFile ca(caPath);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(test::testCertificateAuthorityPem());
    ca.close();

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
    EXPECT_EQ(services.supportFolder, m_dir.filePath(u"support/development"_s));
}

TEST_F(ApplicationTest, ALanguageChangeKeepsTheShownScreenAndRelabelsTheTray) {
    auto app = test::await(startApplication(environment()));
    ASSERT_TRUE(app);
    QWidget* shown = app->root().navigator().current();

    test::FakeDesktopWindow window;
    test::FakeDesktopTray tray;
    DesktopPlatform platform;
    platform.supportFolder = m_dir.filePath(u"tray"_s);
    platform.window = &window;
    platform.tray = &tray;
    NativeDesktopHost host(std::move(platform));
    host.initialize({});
    const int menus = tray.menus;

    test::await(l10n::selectLanguage(u"de"_s));
    EXPECT_EQ(app->root().navigator().current(), shown);
    EXPECT_EQ(QLocale().name(), u"de_DE"_s);
    EXPECT_EQ(tray.menus, menus + 1);
    EXPECT_EQ(tray.menu[0].label, l10n::tr("desktop_show"));
    EXPECT_NE(tray.menu[0].label, u"Open Tarvo Halden"_s);

    test::await(l10n::selectLanguage(u"en"_s));
    EXPECT_EQ(tray.menu[0].label, u"Open Tarvo Halden"_s);
}

TEST(SingleInstanceTest, HandOffFailsWithoutARunningProgramAndStaleSocketsAreReplaced) {
    const QString name = SingleInstance::nameFor(u"/nonexistent/for/the/test"_s);
    EXPECT_FALSE(test::await(SingleInstance::handOff(name, {u"a"_s})));
    {
        SingleInstance first(name);
        first.listen();
        QStringList received;
        QObject::connect(&first, &SingleInstance::argumentsReceived,
                         [&received](const QStringList& arguments) { received = arguments; });
        const QStringList arguments{u"tarvo-halden://action/contact?name=\u00C5sa"_s, u""_s, u"--flag"_s};
        EXPECT_TRUE(test::await(SingleInstance::handOff(name, arguments)));
        EXPECT_EQ(received, arguments);
    }
    SingleInstance again(name);
    EXPECT_NO_THROW(again.listen());
}

TEST(DevelopmentServerTest, OnlyALoopbackHttpsOriginWithItsCa) {
    QTemporaryDir dir;
    const QString caPath = dir.filePath(u"ca.pem"_s);
    QFile ca(caPath);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(test::testCertificateAuthorityPem());
    ca.close();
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
        if (!c.ca.isEmpty()) env.insert(QString(kDevCaVariable), c.ca);
        if (c.origin) {
            EXPECT_EQ(useDevelopmentServer(env), c.origin) << c.server.toStdString();
        } else {
            EXPECT_THROW(useDevelopmentServer(env), StateError) << c.server.toStdString();
        }
    }
    EXPECT_EQ(useDevelopmentServer(QProcessEnvironment()), std::nullopt);
}

}  // namespace
}  // namespace tarvo
