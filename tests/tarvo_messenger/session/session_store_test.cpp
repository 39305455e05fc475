/*
 * Covers the text form of a saved login and the store that keeps it under one key of a secure
 * store. A session is encoded to JSON on save and decoded strictly on read, so damaged text
 * surfaces as a FormatError. Clearing is conditional: a caller may name the token it expects, and
 * a login with another token then survives. Operations on one store run in the order they were
 * started, even when the secure store is slow to answer.
 */
#include "tarvo_messenger/session/session_store.h"

#include <gtest/gtest.h>
#include <QCoroTask>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/saved_session.h"
#include "tests/support/async.h"
#include "tests/support/gated_secure_store.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kLoginKey = u"tarvo-login-v1"_s;

// Server and user are fixed, so two sessions made here differ only in token and expiry.
SavedSession session(QString token, std::optional<qint64> expiresAt = std::nullopt) {
    return SavedSession{u"https://chat.example.com"_s, u"alice"_s, std::move(token), expiresAt};
}

TEST(SavedSessionTest, EncodesKeysInOrderAndExpiryOnlyWhenSet) {
    // The comparison is on exact text, so key order and the absence of blanks matter. Without an
    // expiry the key is left out, not written as null.
    EXPECT_EQ(
        session(u"t0k"_s, 1700000000).encode(),
        uR"({"version":1,"server":"https://chat.example.com","user":"alice","token":"t0k","expires_at":1700000000})"_s);
    EXPECT_EQ(session(u"t0k"_s).encode(),
              uR"({"version":1,"server":"https://chat.example.com","user":"alice","token":"t0k"})"_s);
    const SavedSession withExpiry = session(u"t0k"_s, 1700000000);
    EXPECT_EQ(SavedSession::decode(withExpiry.encode()), withExpiry);
}

TEST(SavedSessionTest, ExpiresFromItsSecondOn) {
    // A session without an expiry does not run out, even at the largest time a qint64 can hold.
    EXPECT_FALSE(session(u"t"_s).expiredAt(std::numeric_limits<qint64>::max()));
    EXPECT_FALSE(session(u"t"_s, 100).expiredAt(99));
    // The boundary belongs to the expired side: with expiry 100, second 99 is still good and
    // second 100 is not.
    EXPECT_TRUE(session(u"t"_s, 100).expiredAt(100));
    EXPECT_TRUE(session(u"t"_s, 100).expired());
    EXPECT_FALSE(session(u"t"_s).expired());
}

TEST(SavedSessionTest, DecodeAcceptsOnlyTheSavedSessionText) {
    const QString head = uR"({"version":1,"server":"s","user":"u",)"_s;
    // 16384 characters is the longest token accepted. The invalid list adds one more "x" to the
    // same token, and 16385 is refused.
    const QString maxToken(16384, u'x');
    EXPECT_EQ(SavedSession::decode(head + uR"("token":"t","expires_at":null})"_s).expiresAt, std::nullopt);
    EXPECT_EQ(SavedSession::decode(head + uR"("token":"t","expires_at":7})"_s).expiresAt, 7);
    EXPECT_EQ(SavedSession::decode(head + uR"("token":")"_s + maxToken + uR"("})"_s).token, maxToken);

    // Numbers must be written as integers: 1.0 and 1700000000.0 are refused although their values
    // are whole. An empty token, a missing key and a value of the wrong type fail with the same
    // message.
    const QString invalid[] = {
        head + uR"("token":""})"_s,
        head + uR"("token":")"_s + maxToken + uR"(x"})"_s,
        head + uR"("token":"t","expires_at":1.5})"_s,
        head + uR"("token":"t","expires_at":"x"})"_s,
        head + uR"("token":"t","expires_at":1700000000.0})"_s,
        head + uR"("token":7})"_s,
        uR"({"version":2,"server":"s","user":"u","token":"t"})"_s,
        uR"({"version":1.0,"server":"s","user":"u","token":"t"})"_s,
        uR"({"version":1,"user":"u","token":"t"})"_s,
        uR"({"version":1,"server":"s","user":null,"token":"t"})"_s,
        uR"(["version",1])"_s,
    };
    for (const QString& text : invalid) {
        try {
            SavedSession::decode(text);
            ADD_FAILURE() << "accepted " << text.left(120).toStdString();
        } catch (const FormatError& error) {
            EXPECT_STREQ(error.what(), "Invalid saved session") << text.left(120).toStdString();
        }
    }
    // Text cut off in the middle of a string fails with the same error type as a well-formed
    // object with wrong fields.
    EXPECT_THROW(SavedSession::decode(uR"({"version":1,"token":"secret)"_s), FormatError);
    // The whole text is read: nothing may follow the object, not even after a NUL.
    const QString valid = head + uR"("token":"t"})"_s;
    EXPECT_THROW(SavedSession::decode(valid + QChar(u'\0') + u"garbage"_s), FormatError);
}

struct StoreFixture : testing::Test {
    MemorySecureStore secureStore;
    std::unique_ptr<SessionStore> store = defaultSessionStore(secureStore);

    // Looks at the secure store directly, so a test can tell what was written from what
    // SessionStore makes of it.
    std::optional<QString> stored() const {
        auto it = secureStore.values().constFind(kLoginKey);
        return it == secureStore.values().constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void put(const QString& text) { test::await(secureStore.write(kLoginKey, text)); }
};

TEST_F(StoreFixture, SavesReadsAndRefusesAnInvalidStoredText) {
    EXPECT_EQ(test::await(store->read()), std::nullopt);
    test::await(store->save(session(u"t1"_s, 1700000000)));
    EXPECT_EQ(stored(), session(u"t1"_s, 1700000000).encode());
    EXPECT_EQ(test::await(store->read()), session(u"t1"_s, 1700000000));
    put(uR"({"version":1})"_s);
    EXPECT_THROW(test::await(store->read()), FormatError);
}

TEST_F(StoreFixture, ClearDeletesOnlyWhatBelongsToTheExpectedToken) {
    struct Case {
        const char* name;
        QString storedText;
        std::optional<QString> expectedToken;
        bool kept;
    };
    const QString saved = session(u"t1"_s).encode();
    // With an expected token, the entry stays if it parses as JSON and does not hold that token; a
    // missing token counts as a different one. Text that is no JSON is removed even though "t2"
    // was expected. Without an expected token the entry goes whatever it holds.
    const Case cases[] = {
        {"other token", saved, u"t2"_s, true},
        {"same token", saved, u"t1"_s, false},
        {"no expected token", saved, std::nullopt, false},
        {"not JSON", u"garbage {"_s, u"t2"_s, false},
        {"JSON without token", uR"({"version":1,"server":"s"})"_s, u"t2"_s, true},
        {"JSON that is no object", u"[1]"_s, u"t2"_s, true},
        {"JSON without token, no expected token", uR"({"version":1})"_s, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Each case overwrites the entry, so a case that kept its text does not affect the next
        // one.
        put(c.storedText);
        test::await(store->clear(c.expectedToken));
        EXPECT_EQ(stored().has_value(), c.kept) << c.name;
    }
    test::await(store->clear(u"t1"_s));  // nothing stored: no failure
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(StoreFixture, RefusedSaveIsASessionSaveExceptionAndLeavesTheEarlierValue) {
    test::await(store->save(session(u"t1"_s)));
    secureStore.setUnavailable(true);
    EXPECT_THROW(test::await(store->save(session(u"t2"_s))), SessionSaveException);
    EXPECT_THROW(test::await(store->read()), StateError);  // read failures pass unchanged
    secureStore.setUnavailable(false);
    // The store must be available again before looking: the entry still holds "t1", so the failed
    // save of "t2" neither replaced nor removed it.
    EXPECT_EQ(stored(), session(u"t1"_s).encode());
}

TEST(SessionStoreOrderTest, ClearStartedRightAfterASaveRunsAfterIt) {
    test::GatedSecureStore secureStore;
    auto store = defaultSessionStore(secureStore);
    auto save = store->save(session(u"t1"_s));
    // Started while the save is still pending and not yet awaited. If the two could overtake each
    // other, the clear might find nothing and the late write would leave the login behind.
    auto clear = store->clear();
    // While the keyring holds the save, the clear must not reach it.
    EXPECT_EQ(secureStore.calls(), std::vector<QString>{u"write:"_s + kLoginKey});
    // The gate has to open before the first await, since the save cannot finish while its write is
    // held.
    secureStore.release();
    test::await(std::move(save));
    test::await(std::move(clear));
    EXPECT_FALSE(secureStore.inner().values().contains(kLoginKey));
    EXPECT_EQ(secureStore.calls().front(), u"write:"_s + kLoginKey);
}

}  // namespace
}  // namespace tarvo
