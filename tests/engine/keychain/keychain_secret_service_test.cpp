#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include "engine/keychain/keychain_secure_store.h"
#include "tests/support/async.h"
#include "tests/support/source_root.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Runs this very test again in a child process under scripts/with-keyring, which
// starts a throw-away Secret Service on a private session bus. Skips only when
// that keyring cannot start (the script's status 77). Test code: it may block.
void runUnderThrowAwayKeyring() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = u"--gtest_filter="_s + QString::fromLatin1(info->test_suite_name()) + u"."_s +
                           QString::fromLatin1(info->name());
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(test::sourceRoot() + u"/scripts/with-keyring"_s, {QCoreApplication::applicationFilePath(), filter});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished(5000);
        FAIL() << "the test under the throw-away keyring did not end";
    }
    const std::string output = child.readAll().toStdString();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77) {
        GTEST_SKIP() << "no Secret Service could be started for this test:\n" << output;
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    // A filter that matched nothing would also end well.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// The success path on Linux: the saved session, the drafts key and the device
// identity all keep their values in the Secret Service through this store.
TEST(KeychainSecretServiceTest, KeepsReplacesAndRemovesValuesInARealKeyring) {
    if (qgetenv("TARVO_KEYRING") != "private") {
        runUnderThrowAwayKeyring();
        return;
    }
    QStandardPaths::setTestModeEnabled(true);
    const QString service = u"Tarvo Halden test"_s;
    const QString login = u"tarvo-login-v1"_s;
    const QString device = u"tarvo-device-v1"_s;
    const QString value = uR"({"version":1,"token":"tok-ä-🔑"})"_s;
    KeychainSecureStore store(service);

    EXPECT_EQ(test::await(store.read(login)), std::nullopt);
    test::await(store.remove(login));  // nothing stored: no failure
    test::await(store.write(login, value));
    test::await(store.write(device, u"0123456789abcdef0123456789abcdef"_s));
    EXPECT_EQ(test::await(store.read(login)), value);

    // The keyring holds it, not the object: a new store sees it, another
    // service name does not.
    KeychainSecureStore again(service);
    EXPECT_EQ(test::await(again.read(login)), value);
    KeychainSecureStore other(u"Tarvo Halden other"_s);
    EXPECT_EQ(test::await(other.read(login)), std::nullopt);

    test::await(store.write(login, u"replaced"_s));
    EXPECT_EQ(test::await(again.read(login)), u"replaced"_s);
    test::await(store.remove(login));
    EXPECT_EQ(test::await(again.read(login)), std::nullopt);
    EXPECT_EQ(test::await(again.read(device)), u"0123456789abcdef0123456789abcdef"_s);

    QSettings settings;
    for (const QString& key : settings.allKeys()) {
        EXPECT_NE(settings.value(key).toString(), value) << key.toStdString();
    }
}

}  // namespace
}  // namespace tarvo
