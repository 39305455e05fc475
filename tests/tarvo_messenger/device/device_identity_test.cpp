/*
 * Checks how a device gets its lasting id: DeviceIdentity reads one key from a secure store, keeps
 * a stored value of valid form, and otherwise makes a random id and writes it back. Calls on the
 * same object share the outcome of that single load, whether it gave an id or an error. The stores
 * are fakes that can be seeded, held back or made unavailable.
 */
#include "tarvo_messenger/device/device_identity.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <vector>

#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/support/gated_secure_store.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kKey = u"tarvo-device-v1"_s;
const QString kValid = u"0123456789abcdef0123456789abcdef"_s;

TEST(DeviceIdentityTest, KeepsAValidStoredIdAndReplacesAnyOtherForm) {
    struct Case {
        std::optional<QString> stored;
        bool kept;
    };
    // The valid form is exactly 32 lowercase hex digits. The rows miss it by case, by length (31,
    // 33 and 0), by a letter past f, and by a leading space that keeps the length at 32.
    const std::vector<Case> cases = {
        {kValid, true},
        {std::nullopt, false},
        {kValid.toUpper(), false},
        {kValid.left(31), false},
        {kValid + u"0"_s, false},
        {kValid.left(31) + u"g"_s, false},
        {u" "_s + kValid.left(31), false},
        {u""_s, false},
    };
    for (const auto& c : cases) {
        MemorySecureStore store;
        if (c.stored) test::await(store.write(kKey, *c.stored));
        DeviceIdentity identity(store);
        const QString id = test::await(identity.id());
        const QString label = c.stored.value_or(u"(none)"_s);
        EXPECT_TRUE(DeviceIdentity::isValidId(id)) << label.toStdString();
        // A replacement must reach the store too, or an identity created later would read the bad
        // value and mint yet another id.
        EXPECT_EQ(store.values().value(kKey), id) << label.toStdString();
        if (c.kept) {
            EXPECT_EQ(id, kValid);
        } else {
            EXPECT_NE(id, c.stored.value_or(QString())) << label.toStdString();
        }
    }
}

TEST(DeviceIdentityTest, NewIdsAreRandom) {
    MemorySecureStore first;
    MemorySecureStore second;
    // Each temporary identity lives until the end of the full expression, so it still exists while
    // its task is awaited.
    EXPECT_NE(test::await(DeviceIdentity(first).id()), test::await(DeviceIdentity(second).id()));
}

TEST(DeviceIdentityTest, ConcurrentFirstCallsShareOneLoad) {
    // The store holds its answer, so the second call starts while the first
    // load still waits: it must join that load, not read (and mint) again.
    for (const std::optional<QString>& stored : {std::optional<QString>(kValid), std::optional<QString>()}) {
        test::GatedSecureStore store;
        if (stored) test::await(store.inner().write(kKey, *stored));
        DeviceIdentity identity(store);
        auto one = identity.id();
        auto two = identity.id();
        EXPECT_EQ(store.waiting(), 1);
        store.release();
        const QString a = test::await(std::move(one));
        const QString b = test::await(std::move(two));
        EXPECT_EQ(a, b);
        if (stored) {
            EXPECT_EQ(a, kValid);
        }
        EXPECT_EQ(test::await(identity.id()), a);
        EXPECT_EQ(store.inner().values().value(kKey), a);
        // Two overlapping calls and a later third one leave a single read, plus a single write
        // only when an id had to be made.
        const std::vector<QString> once = {u"read:"_s + kKey};
        const std::vector<QString> mintedOnce = {u"read:"_s + kKey, u"write:"_s + kKey};
        EXPECT_EQ(store.calls(), stored ? once : mintedOnce);
    }
}

TEST(DeviceIdentityTest, AFailedLoadIsNotRetried) {
    MemorySecureStore store;
    store.setUnavailable(true);
    DeviceIdentity identity(store);
    EXPECT_THROW(test::await(identity.id()), StateError);
    store.setUnavailable(false);
    // The store works again by now, so this second error can only come from the remembered outcome
    // of the first load. Nothing was minted in its place, as the empty store shows.
    EXPECT_THROW(test::await(identity.id()), StateError);
    EXPECT_TRUE(store.values().isEmpty());
}

}  // namespace
}  // namespace tarvo
