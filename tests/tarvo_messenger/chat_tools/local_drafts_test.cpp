/*
 * Checks how LocalDrafts seals a user's unsent drafts into the client's "local-drafts-v1" module
 * while the sealing key sits in a separate secure store. The tests call save() and load(), then
 * look behind them at the raw module and at the stored key, so both the format and the behaviour
 * are pinned. An Account ties one user to its own storage and client but borrows the secure store,
 * which lets several accounts or a restarted LocalDrafts share one keyring. Saves are started
 * without being awaited where the order of queued work matters, and a gated store holds back the
 * key lookup to keep them pending.
 */
#include "tarvo_messenger/chat_tools/local_drafts.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCryptographicHash>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/support/fake_requester.h"
#include "tests/support/gated_secure_store.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

// First half of the identity that names the key and is bound into the sealed body; the user name
// is the other half.
const QString kServer = u"https://tarvohalden.app"_s;

// One signed-in user. The secure store is passed in by reference because it must outlive the
// account and be visible to the test and to other accounts.
struct Account {
    // The client is loaded before LocalDrafts is built on top of it, so the drafts start from a
    // client whose state is ready.
    explicit Account(QString user, SecureStore& secure) : client(storage, server, std::move(user)) {
        test::await(client.load());
        drafts = std::make_unique<LocalDrafts>(client, kServer, secure);
    }

    // The module as the client holds it, still sealed. It is an empty object as long as no drafts
    // have been stored.
    ordered_json module() const { return client.moduleSnapshot(u"local-drafts-v1"_s); }

    // The order of these members matters: the client is constructed from storage and server, so
    // both must come before it, and drafts comes last so that it is destroyed before the client it
    // uses.
    test::MemoryAccountStorage storage;
    test::FakeRequester server;
    ReliableClient client;
    // Held by pointer so that a test can destroy it while the client and its storage live on.
    std::unique_ptr<LocalDrafts> drafts;
};

// Works out the store entry's name independently of LocalDrafts: the hex SHA-256 of server,
// newline and user, behind a fixed prefix. A change to this scheme would leave existing keys under
// names that are no longer looked up.
QString storeKeyOf(const QString& user) {
    const QByteArray identity = (kServer + u"\n"_s + user).toUtf8();
    return u"tarvo-drafts-"_s +
           QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex());
}

// Two drafts that cover a plain entry and one with non-ASCII text and a nested reply. The keys
// keep their insertion order, which the comparisons by serialized text rely on.
ordered_json sample(const char* text) {
    return ordered_json{
        {"@0123456789abcdef0123456789abcdef", {{"text", text}, {"markdown", false}}},
        {"bob",
         {{"text", "ä 🙂"}, {"markdown", true}, {"reply", {{"sequence", 7}, {"author", "bob"}, {"text", "hi"}}}}}};
}

// Neither loading nor saving an empty set of drafts may touch the keyring: without content there
// is nothing to seal, so no key is made.
TEST(LocalDraftsTest, NothingStoredLoadsEmptyAndMakesNoKey) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    EXPECT_EQ(test::await(alice.drafts->load()), ordered_json::object());
    test::await(alice.drafts->save(ordered_json::object()));
    EXPECT_EQ(alice.module(), ordered_json::object());
    EXPECT_EQ(test::await(alice.drafts->load()), ordered_json::object());
    EXPECT_TRUE(secure.values().isEmpty());
    // Asked for without an argument, the key is only looked up, and a missing one is an error
    // instead of a reason to create it.
    EXPECT_THROW(test::await(alice.drafts->key()), StateError);
}

TEST(LocalDraftsTest, SealsTheDraftsUnderTheAccountKeyAndIdentity) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    EXPECT_EQ(alice.drafts->storeKey(), storeKeyOf(u"alice"_s));
    EXPECT_EQ(alice.drafts->identity(), kServer + u"\nalice"_s);

    // The first save with content creates the key, stores it as Base64 of 32 bytes, and writes a
    // module with exactly two entries, body first and nonce second.
    test::await(alice.drafts->save(sample("draft")));
    const ordered_json module = alice.module();
    ASSERT_EQ(module.size(), 2u);
    ASSERT_EQ(module.begin().key(), "body");
    const QString keyText = secure.values().value(storeKeyOf(u"alice"_s));
    const QByteArray rawKey = fromBase64(keyText);
    ASSERT_EQ(rawKey.size(), 32);
    EXPECT_EQ(secure.values().size(), 1);

    // The body opens with the stored key, the nonce and the identity as additional data.
    const QByteArray nonce = fromBase64(requireString(module, "nonce"));
    EXPECT_EQ(nonce.size(), 12);
    // Decrypts by hand with AES-256-GCM instead of through load(), so a matching mistake in
    // sealing and opening could not hide. The additional data must be the same server and user
    // text that names the key.
    const SecretBytes opened =
        crypto::aes256GcmOpen(SecretBytes(rawKey.constData(), rawKey.size()), nonce,
                              fromBase64(requireString(module, "body")), (kServer + u"\nalice"_s).toUtf8());
    EXPECT_EQ(opened.toByteArray(), jsonBytes(sample("draft")));
    EXPECT_EQ(jsonText(test::await(alice.drafts->load())), jsonText(sample("draft")));

    // A restart reads the same key again.
    LocalDrafts again(alice.client, kServer, secure);
    EXPECT_EQ(jsonText(test::await(again.load())), jsonText(sample("draft")));
}

// Replaces the stored key behind the object's back. The new text cannot stand for 32 bytes, so a
// second read of the store would make the next save or load fail.
TEST(LocalDraftsTest, TheKeyIsReadOnceAndThenCached) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    test::await(alice.drafts->save(sample("one")));
    const auto key = test::await(alice.drafts->key());
    test::await(secure.write(storeKeyOf(u"alice"_s), u"damaged"_s));
    test::await(alice.drafts->save(sample("two")));
    EXPECT_EQ(jsonText(test::await(alice.drafts->load())), jsonText(sample("two")));
    // Compares the key bytes, not the pointers. Even the call that may create a key returns the
    // cached one.
    EXPECT_TRUE(*test::await(alice.drafts->key(true)) == *key);
}

// Key and drafts are the same in both saves, so only a new nonce can make the bodies differ. Using
// a nonce twice under one AES-GCM key would reveal relations between the texts and break the
// authentication.
TEST(LocalDraftsTest, EverySaveTakesAFreshNonce) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    test::await(alice.drafts->save(sample("same")));
    const ordered_json first = alice.module();
    test::await(alice.drafts->save(sample("same")));
    const ordered_json second = alice.module();
    EXPECT_NE(first["nonce"], second["nonce"]);
    EXPECT_NE(first["body"], second["body"]);
}

TEST(LocalDraftsTest, SavesLandInCallOrderAndEachTakesItsDraftsAtTheCall) {
    test::GatedSecureStore secure;
    Account alice(u"alice"_s, secure);
    ordered_json drafts = sample("first");
    // The first save must make the key while the keyring holds its answer; the
    // later ones must wait for it, not look for a key of their own.
    auto first = alice.drafts->save(drafts);
    drafts["bob"]["text"] = "changed after the call";
    auto second = alice.drafts->save(drafts);
    auto third = alice.drafts->save(ordered_json::object());
    // The call log holds a single read although three saves have been started: the second and
    // third are queued behind the first and have not reached the store.
    EXPECT_EQ(secure.calls(), std::vector<QString>{u"read:"_s + storeKeyOf(u"alice"_s)});
    secure.release();
    // Awaited in a different order than called, to show that the call order decides. The third
    // save, with the empty object, lands last and leaves the module empty.
    test::await(std::move(third));
    test::await(std::move(first));
    test::await(std::move(second));
    EXPECT_EQ(alice.module(), ordered_json::object());

    auto fourth = alice.drafts->save(sample("fourth"));
    auto fifth = alice.drafts->save(sample("fifth"));
    // Awaiting only the later save is enough, since it cannot finish before the fourth has had its
    // turn.
    test::await(std::move(fifth));
    EXPECT_EQ(jsonText(test::await(alice.drafts->load())), jsonText(sample("fifth")));
    test::await(std::move(fourth));
}

// A queue that chained saves naively would pass the first error on to the save behind it. Here the
// storage failure reaches only the caller of the save that hit it.
TEST(LocalDraftsTest, AFailedSaveFailsOnlyItself) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    alice.storage.failingWrites = 1;
    auto failing = alice.drafts->save(sample("lost"));
    auto next = alice.drafts->save(sample("kept"));
    EXPECT_ANY_THROW(test::await(std::move(failing)));
    EXPECT_NO_THROW(test::await(std::move(next)));
    EXPECT_EQ(jsonText(test::await(alice.drafts->load())), jsonText(sample("kept")));
    // Drafts must be a JSON object, so an array is refused as a bad argument.
    EXPECT_THROW(test::await(alice.drafts->save(ordered_json::array())), ArgumentError);
}

TEST(LocalDraftsTest, AMalformedStoredKeyFailsSavesAndIsNeitherCachedNorReplaced) {
    // The lengths sit on both sides of the required 32 bytes, 31 and 33, so a check for a minimum
    // or a maximum alone would not pass.
    const QString cases[] = {
        u"not base64!"_s,
        toBase64(QByteArray(31, 'k')),
        toBase64(QByteArray(33, 'k')),
        u""_s,
    };
    for (const QString& stored : cases) {
        MemorySecureStore secure;
        Account alice(u"alice"_s, secure);
        test::await(secure.write(storeKeyOf(u"alice"_s), stored));
        EXPECT_THROW(test::await(alice.drafts->save(sample("x"))), FormatError) << stored.toStdString();
        // A failed save leaves both sides as they were: the stored text is not overwritten with a
        // new key, and no module is written.
        EXPECT_EQ(secure.values().value(storeKeyOf(u"alice"_s)), stored);
        EXPECT_EQ(alice.module(), ordered_json::object());

        // Not cached: a repaired key is taken at the next save.
        test::await(secure.write(storeKeyOf(u"alice"_s), toBase64(QByteArray(32, 'k'))));
        EXPECT_NO_THROW(test::await(alice.drafts->save(sample("x"))));
    }
}

TEST(LocalDraftsTest, AMissingKeyFailsTheLoadUntilASaveMakesANewOne) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    test::await(alice.drafts->save(sample("old")));
    const QString oldKey = secure.values().value(storeKeyOf(u"alice"_s));
    test::await(secure.remove(storeKeyOf(u"alice"_s)));

    // A fresh object is needed here because the first one still has the key in its cache and would
    // load without the store.
    LocalDrafts restarted(alice.client, kServer, secure);
    try {
        test::await(restarted.load());
        ADD_FAILURE() << "loaded without a key";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), u"Draft key unavailable"_s);
    }
    // Saving replaces the module that nobody can open any more, so a new key does no further harm.
    // Loading must not do this, as it would hide the loss from the caller.
    test::await(restarted.save(sample("new")));
    EXPECT_NE(secure.values().value(storeKeyOf(u"alice"_s)), oldKey);
    EXPECT_EQ(jsonText(test::await(restarted.load())), jsonText(sample("new")));
}

TEST(LocalDraftsTest, AModuleOpensOnlyUnderItsOwnIdentityAndUnchanged) {
    MemorySecureStore secure;
    Account alice(u"alice"_s, secure);
    Account bob(u"bob"_s, secure);
    test::await(alice.drafts->save(sample("alice")));
    EXPECT_NE(bob.drafts->storeKey(), alice.drafts->storeKey());

    // Even with alice's key, bob's identity does not open her module.
    test::await(secure.write(storeKeyOf(u"bob"_s), secure.values().value(storeKeyOf(u"alice"_s))));
    // Gives bob both her sealed module and her key, so the identity in the additional data is the
    // only thing left that differs.
    test::await(bob.client.saveModuleState(u"local-drafts-v1"_s, alice.module()));
    EXPECT_THROW(test::await(bob.drafts->load()), crypto::AuthenticationError);

    // One kind of damage to a sealed module. The flag picks the expected error: authentication
    // when the parts decode but do not verify, format when they cannot be read at all.
    struct Case {
        const char* name;
        std::function<void(ordered_json&)> damage;
        bool authentication;
    };
    // The replaced nonce has the regular 12 bytes, so it gets as far as decryption. Five bytes are
    // less than the 16-byte GCM tag, and this too must surface as an authentication error.
    const std::vector<Case> cases = {
        {"flipped body",
         [](ordered_json& m) {
             QByteArray body = fromBase64(fromStd(m["body"].get<std::string>()));
             // Flips the lowest bit of the first byte, the smallest change a sealed body can have.
             body[0] = char(body[0] ^ 1);
             m["body"] = toStd(toBase64(body));
         },
         true},
        {"other nonce", [](ordered_json& m) { m["nonce"] = toStd(toBase64(QByteArray(12, 'n'))); }, true},
        {"short body", [](ordered_json& m) { m["body"] = toStd(toBase64(QByteArray(5, 'b'))); }, true},
        {"body not a text", [](ordered_json& m) { m["body"] = 5; }, false},
        {"nonce missing", [](ordered_json& m) { m.erase("nonce"); }, false},
        {"body not Base64", [](ordered_json& m) { m["body"] = "***"; }, false},
    };
    for (const auto& c : cases) {
        ordered_json damaged = alice.module();
        c.damage(damaged);
        // Same user and same keyring as alice, so key and identity fit and only the damage can
        // cause the failure. Her own module stays intact for the next case.
        Account copy(u"alice"_s, secure);
        test::await(copy.client.saveModuleState(u"local-drafts-v1"_s, damaged));
        if (c.authentication) {
            EXPECT_THROW(test::await(copy.drafts->load()), crypto::AuthenticationError) << c.name;
        } else {
            EXPECT_THROW(test::await(copy.drafts->load()), FormatError) << c.name;
        }
    }
}

// The owner goes away with one save waiting for the key and another queued behind it. Both must
// still finish in order, relying on the client and the secure store, which remain alive.
TEST(LocalDraftsTest, QueuedSavesOutliveTheirOwner) {
    test::GatedSecureStore secure;
    Account alice(u"alice"_s, secure);
    auto first = alice.drafts->save(sample("one"));
    auto second = alice.drafts->save(sample("two"));
    alice.drafts.reset();  // while the first save still waits for the keyring
    secure.release();
    test::await(std::move(first));
    test::await(std::move(second));
    LocalDrafts reopened(alice.client, kServer, secure);
    EXPECT_EQ(jsonText(test::await(reopened.load())), jsonText(sample("two")));
}

}  // namespace
}  // namespace tarvo
