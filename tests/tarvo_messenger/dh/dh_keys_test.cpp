/*
 * Follows an account's key from an empty module through fetching, creating, unlocking and
 * restoring. The tests compare three places that must agree: the controller's state, the module
 * saved in the account document and the key held by the fake server. Setting the server's key by
 * hand stands for another device or a foreign key. Reopening the controller drops the unlocked
 * identity but keeps the saved vault, and this is how the locked state is reached.
 */
#include <gtest/gtest.h>

#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/fake_keys.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::DhFixture;
using test::expectDhError;
using test::FakeResponse;
using test::kKeyPassword;

// A valid module without a vault; the restore test writes it over alice's state to make her
// account forget its key.
const ordered_json kStartState = {{"version", 1}, {"peers", ordered_json::object()}};

TEST_F(DhFixture, StartsFromAnEmptyModuleAndRefusesAnInvalidOne) {
    EXPECT_FALSE(alice.dh->hasVault());
    EXPECT_FALSE(alice.dh->requiresDh());
    EXPECT_EQ(alice.dh->revision(), 0);

    // One flaw per row: an unknown version, no peers, peers of the wrong type, and a version given
    // as text.
    const ordered_json invalid[] = {
        {{"version", 2}, {"peers", ordered_json::object()}},
        {{"version", 1}},
        {{"version", 1}, {"peers", ordered_json::array()}},
        {{"version", "1"}, {"peers", ordered_json::object()}},
    };
    for (const ordered_json& state : invalid) {
        alice.setModule(u"vex-dh-p256"_s, state);
        try {
            // The state is checked in the controller's constructor, so reopen itself throws. That
            // leaves alice.dh null, which the next round can bear because setModule goes through
            // the client.
            alice.reopen();
            ADD_FAILURE() << state.dump();
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"Invalid DH state"_s) << state.dump();
        }
    }
}

TEST_F(DhFixture, FetchKeyChecksTheServerAnswer) {
    const QString key = strayKey();
    const std::string fingerprint = test::FakeKeys::fingerprint(key.toStdString());
    // Same digits in the other case: the fingerprint comparison must be exact. The cast matters
    // because toupper is undefined for negative char values.
    std::string upper = fingerprint;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        ordered_json answer;
    };
    const Case mismatches[] = {
        {"upper-case fingerprint", {{"_id", "bob"}, {"public_key", key.toStdString()}, {"fingerprint", upper}}},
        {"another user", {{"_id", "carol"}, {"public_key", key.toStdString()}, {"fingerprint", fingerprint}}},
        {"no user", {{"public_key", key.toStdString()}, {"fingerprint", fingerprint}}},
        {"key not a text", {{"_id", "bob"}, {"public_key", 4}, {"fingerprint", fingerprint}}},
        {"key not hex", {{"_id", "bob"}, {"public_key", "zz"}, {"fingerprint", fingerprint}}},
    };
    for (const Case& c : mismatches) {
        // A scripted answer serves one request. Once the scripts are used up, the server answers
        // from its own state, which is why the plain call further down gets a 404.
        server.script("GET", "/api/v1/keys", FakeResponse::json(c.answer));
        try {
            await(alice.dh->fetchKey(u"bob"_s));
            ADD_FAILURE() << c.name;
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"Key response mismatch"_s) << c.name;
        }
    }

    // A well-formed answer whose point is not on the curve fails in the key check.
    QString offCurve = key;
    // Swaps the last byte while keeping the length and the hex form: a key ending in 3f then ends
    // in 00, and one ending in 00 ends in 01, so the text is sure to change. The fingerprint is
    // computed anew for the changed key, otherwise the answer would already fail as a mismatch.
    offCurve.replace(offCurve.size() - 2, 2, offCurve.endsWith(u"00"_s) ? u"01"_s : u"00"_s);
    const std::string offPrint = test::FakeKeys::fingerprint(offCurve.toStdString());
    server.script(
        "GET", "/api/v1/keys",
        FakeResponse::json({{"_id", "bob"}, {"public_key", offCurve.toStdString()}, {"fingerprint", offPrint}}));
    try {
        await(alice.dh->fetchKey(u"bob"_s));
        ADD_FAILURE() << "a point off the curve was accepted";
    } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "Key response mismatch");
    }

    // A missing key is an ordinary result and comes back empty, whereas a server failure such as
    // the 500 below throws.
    EXPECT_EQ(await(alice.dh->fetchKey(u"bob"_s)), std::nullopt);  // 404
    setServerKey("bob", key);
    EXPECT_EQ(await(alice.dh->fetchKey(u"bob"_s)), key);
    server.script("GET", "/api/v1/keys", FakeResponse::error(500, "broken"));
    EXPECT_THROW(await(alice.dh->fetchKey(u"bob"_s)), ApiException);
}

TEST_F(DhFixture, InitializeRemembersAPublishedOwnKey) {
    await(alice.dh->initialize());
    EXPECT_FALSE(alice.dh->requiresDh());
    EXPECT_EQ(alice.dhModule(), ordered_json::object());  // nothing saved

    // The server now holds a key that this account has no vault for. That alone makes the account
    // require DH, and the flag is saved.
    setServerKey("alice", strayKey());
    await(alice.dh->initialize());
    EXPECT_TRUE(alice.dh->requiresDh());
    EXPECT_FALSE(alice.dh->hasVault());
    EXPECT_EQ(alice.dhModule().at("require_dh"), true);
}

TEST_F(DhFixture, CreatePublishesTheFirstKeyOnly) {
    await(alice.dh->create(kKeyPassword));
    const auto own = alice.dh->ownPublic();
    ASSERT_TRUE(own);
    EXPECT_EQ(serverKey("alice"), own->toStdString());
    ASSERT_TRUE(alice.dh->identity());
    EXPECT_EQ(alice.dh->identity()->publicKey(), *own);
    EXPECT_TRUE(alice.dh->requiresDh());
    EXPECT_EQ(alice.dhModule().at("vault").at("public_key"), own->toStdString());
    // The revision starts at 0. The lower bound leaves the exact number of changes open.
    EXPECT_GE(alice.dh->revision(), 2);

    const DhError twice = expectDhError(alice.dh->create(kKeyPassword));
    EXPECT_EQ(twice.localizedText(), l10n::text("s143"));
    EXPECT_EQ(twice.kind(), DhError::Kind::Keys);

    // Here the obstacle is on the server, not in a local vault as with alice's second attempt. The
    // refusal must leave bob's module exactly as it was.
    setServerKey("bob", strayKey());
    const ordered_json before = bob.dhModule();
    const DhError held = expectDhError(bob.dh->create(kKeyPassword));
    EXPECT_EQ(held.localizedText(), l10n::text("s144"));
    EXPECT_EQ(bob.dhModule(), before);
    EXPECT_FALSE(bob.dh->hasVault());
    EXPECT_FALSE(bob.dh->identity());
}

TEST_F(DhFixture, UnlockOpensTheVaultAndPublishesAgain) {
    await(alice.dh->create(kKeyPassword));
    const QString own = *alice.dh->ownPublic();
    alice.reopen();
    EXPECT_TRUE(alice.dh->hasVault());
    EXPECT_FALSE(alice.dh->identity());

    const qint64 revision = alice.dh->revision();
    // A wrong password must change nothing: no identity appears and the revision stays, so
    // observers see no update.
    EXPECT_ANY_THROW(await(alice.dh->unlock(test::kOtherKeyPassword)));
    EXPECT_FALSE(alice.dh->identity());
    EXPECT_EQ(alice.dh->revision(), revision);

    // Clears the log so that the last key request below is sure to come from unlock, not from the
    // earlier create.
    server.clearRequests();
    await(alice.dh->unlock(kKeyPassword));
    ASSERT_TRUE(alice.dh->identity());
    EXPECT_EQ(alice.dh->identity()->publicKey(), own);
    EXPECT_GT(alice.dh->revision(), revision);
    EXPECT_EQ(server.requestsTo("/api/v1/keys").back().method, "POST");
}

TEST_F(DhFixture, RestoreInstallsABackupOfTheServersKey) {
    await(alice.dh->create(kKeyPassword));
    const QString backup = alice.dh->backup();
    const QString own = *alice.dh->ownPublic();
    alice.setModule(u"vex-dh-p256"_s, kStartState);
    alice.reopen();

    struct Case {
        const char* name;
        QString text;
    };
    // The prefix has 19 characters, so the first text is 19 + 23982 = 24001 long, one more than
    // 24000. The second lacks just its first character. The server still holds the matching key,
    // so the text itself is what gets refused.
    const Case refused[] = {
        {"too long", u"tarvo-dh-backup-v1:"_s + QString(24000 - 19 + 1, u'A')},
        {"no prefix", backup.mid(1)},
    };
    for (const Case& c : refused) {
        const DhError e = expectDhError(alice.dh->restore(c.text, kKeyPassword));
        EXPECT_EQ(e.localizedText(), l10n::text("s145")) << c.name;
    }

    // The server holds a key of another vault.
    setServerKey("alice", strayKey());
    const DhError foreign = expectDhError(alice.dh->restore(backup, kKeyPassword));
    EXPECT_EQ(foreign.localizedText(), l10n::text("s146"));
    EXPECT_FALSE(alice.dh->hasVault());

    // The same backup that was just refused is accepted once the server's key matches the vault
    // again.
    setServerKey("alice", own);
    await(alice.dh->restore(backup, kKeyPassword));
    EXPECT_EQ(alice.dh->ownPublic(), own);
    ASSERT_TRUE(alice.dh->identity());
    EXPECT_EQ(alice.dh->identity()->publicKey(), own);

    // Restoring the current vault again archives nothing.
    await(alice.dh->restore(backup, kKeyPassword));
    EXPECT_FALSE(alice.dhModule().contains("archived_vaults"));
    EXPECT_TRUE(alice.dh->archivedVaults().empty());
}

TEST_F(DhFixture, RestoreArchivesTheVaultItReplaces) {
    await(alice.dh->create(kKeyPassword));
    const ordered_json first = alice.dhModule().at("vault");
    // A second key of alice's, made on another device.
    const DhIdentity other = await(DhIdentity::generate());
    const ordered_json second =
        await(DhIdentity::seal(other, kKeyPassword, alice.transport->identityOrigin(), u"alice"_s));
    // Without this the restore would be refused as in the previous test, because the server would
    // still hold the first key.
    setServerKey("alice", other.publicKey());

    await(alice.dh->restore(dhBackupText(second), kKeyPassword));
    EXPECT_EQ(alice.dh->ownPublic(), other.publicKey());
    // The replaced vault is kept word for word, still sealed, while backup() already gives the new
    // one.
    EXPECT_EQ(alice.dhModule().at("archived_vaults"), ordered_json::array({first}));
    ASSERT_EQ(alice.dh->archivedVaults().size(), 1u);
    EXPECT_EQ(alice.dh->archivedVaults().front(), first);
    EXPECT_EQ(alice.dh->backup(), dhBackupText(second));
}

}  // namespace
}  // namespace tarvo
