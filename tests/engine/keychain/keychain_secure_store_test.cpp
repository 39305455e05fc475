#include "engine/keychain/keychain_secure_store.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// With no session bus (so no Secret Service and no wallet) every call must
// fail, quickly, and nothing may land in a plaintext settings file.
TEST(KeychainSecureStoreTest, FailsCleanlyWithoutAKeyringAndNeverWritesPlaintext) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-test-bus");
    QStandardPaths::setTestModeEnabled(true);
    const QString service = u"Tarvo Halden test"_s;
    KeychainSecureStore store(service);

    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(test::await(store.write(u"tarvo-login-v1"_s, u"secret-token"_s)), StateError);
    EXPECT_THROW(test::await(store.read(u"tarvo-login-v1"_s)), StateError);
    EXPECT_THROW(test::await(store.remove(u"tarvo-login-v1"_s)), StateError);
    EXPECT_LT(clock.elapsed(), 10000);

    QSettings settings;
    EXPECT_FALSE(settings.childGroups().contains(service));
    for (const QString& key : settings.allKeys()) {
        EXPECT_NE(settings.value(key).toString(), u"secret-token"_s) << key.toStdString();
    }
}

}  // namespace
}  // namespace tarvo
