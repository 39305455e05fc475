/*
 * Checks how DhController replaces an account's key, resumes or cancels a replacement that was cut
 * short, and keeps the old vaults. rotate saves the new vault under pending_rotation before it
 * asks the server, so a refused call leaves both vaults in the module and the old key in force.
 * From there a second rotate finishes with the saved key, or cancelRotation asks the server which
 * key counts. In either case the vault that loses its place moves to archived_vaults.
 */
#include <gtest/gtest.h>

#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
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
using test::kOtherKeyPassword;

// The QString form that rotate takes; the request body is compared with test::kAccountPassword
// itself.
const QString kAccountPassword = QString::fromStdString(test::kAccountPassword);

// The four fields are filled by startRotation and stay empty in tests that do not call it.
class DhRotation : public DhFixture {
protected:
    // alice has a key and a rotation whose server call was refused.
    void startRotation() {
        // The wrong account password is what makes the server refuse, and by then the new vault is
        // already saved. The ASSERT only leaves this function, not the test that called it.
        await(alice.dh->create(kKeyPassword));
        oldKey = *alice.dh->ownPublic();
        oldVault = alice.dhModule().at("vault");
        EXPECT_THROW(await(alice.dh->rotate(u"wrong password"_s, kOtherKeyPassword)), ApiException);
        ASSERT_TRUE(alice.dh->rotationPending());
        pendingVault = alice.dhModule().at("pending_rotation").at("vault");
        // The public key stands readable in the vault, so the new key is known here without the
        // password that opens the vault.
        newKey = QString::fromStdString(pendingVault.at("public_key").get<std::string>());
    }

    QString oldKey;
    QString newKey;
    // Whole copies of the stored vaults, so that tests can tell that a vault was moved unchanged
    // and not sealed anew.
    ordered_json oldVault;
    ordered_json pendingVault;
};

TEST_F(DhRotation, RotateReplacesThePublishedKey) {
    await(alice.dh->create(kKeyPassword));
    const QString before = *alice.dh->ownPublic();
    const ordered_json vault = alice.dhModule().at("vault");

    await(alice.dh->rotate(kAccountPassword, kOtherKeyPassword));
    const QString after = *alice.dh->ownPublic();
    EXPECT_NE(after, before);
    EXPECT_EQ(serverKey("alice"), after.toStdString());
    // After rotate the new identity is already unlocked; no call to unlock is needed.
    ASSERT_TRUE(alice.dh->identity());
    EXPECT_EQ(alice.dh->identity()->publicKey(), after);
    EXPECT_FALSE(alice.dh->rotationPending());
    EXPECT_EQ(alice.dhModule().at("archived_vaults"), ordered_json::array({vault}));

    const auto rotations = server.requestsTo("/api/v1/keys/rotate");
    // Stops the test before rotations[0] is read if no request was made, and rules out a second
    // one.
    ASSERT_EQ(rotations.size(), 1u);
    // ordered_json compares objects as sequences, so the order of the three members has to match
    // too. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(ordered_json::parse(rotations[0].body), (ordered_json{{"previous_key", before.toStdString()},
                                                                    {"public_key", after.toStdString()},
                                                                    {"password", test::kAccountPassword}}));

    // The new vault is sealed with the new key password.
    alice.reopen();
    await(alice.dh->unlock(kOtherKeyPassword));
    EXPECT_EQ(alice.dh->identity()->publicKey(), after);
}

TEST_F(DhRotation, AnInterruptedRotationResumesWithTheSavedKey) {
    startRotation();
    // Until the server accepts the new key, the old one stays in use on both sides: published,
    // unlocked and named as previous_key of the pending rotation.
    EXPECT_EQ(alice.dh->ownPublic(), oldKey);
    EXPECT_EQ(alice.dh->identity()->publicKey(), oldKey);
    EXPECT_EQ(serverKey("alice"), oldKey.toStdString());
    EXPECT_EQ(alice.dhModule().at("pending_rotation").at("previous_key"), oldKey.toStdString());

    // Backup and password are both right, so the pending rotation alone is the reason for the
    // refusal.
    EXPECT_EQ(expectDhError(alice.dh->restore(dhBackupText(oldVault), kKeyPassword)).localizedText(),
              l10n::text("dh_rotation_pending"));

    // The new vault opens only with the new key password; the rotation stays pending.
    EXPECT_ANY_THROW(await(alice.dh->rotate(kAccountPassword, kKeyPassword)));
    EXPECT_TRUE(alice.dh->rotationPending());
    EXPECT_EQ(alice.dhModule().at("pending_rotation").at("vault"), pendingVault);

    await(alice.dh->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_EQ(alice.dh->ownPublic(), newKey);  // no second key was made
    EXPECT_EQ(serverKey("alice"), newKey.toStdString());
    EXPECT_EQ(alice.dh->identity()->publicKey(), newKey);
    EXPECT_FALSE(alice.dh->rotationPending());
    EXPECT_EQ(alice.dhModule().at("vault"), pendingVault);
    // Only the old vault is archived; the two failed tries left no entries of their own.
    EXPECT_EQ(alice.dhModule().at("archived_vaults"), ordered_json::array({oldVault}));
}

TEST_F(DhRotation, RotateNeedsAnEmptyOutboxAndAPublishedKey) {
    // alice has not created a key, so there is nothing to replace and no pending rotation is
    // saved.
    const DhError missing = expectDhError(alice.dh->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_EQ(missing.localizedText(), l10n::text("dh_rotation_missing"));
    EXPECT_FALSE(alice.dh->rotationPending());

    // An unsealed message to bob waits in the outbox.
    const MessagePipeline pipeline = await(alice.dh->outgoing(u"bob"_s, {}, {}));
    await(alice.client->enqueue(u"bob"_s, MessageDraft("hi", u"text/plain"_s), pipeline, {}));
    await(alice.dh->create(kKeyPassword));
    const DhError queued = expectDhError(alice.dh->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_EQ(queued.localizedText(), l10n::text("dh_rotation_outbox"));
    EXPECT_EQ(queued.kind(), DhError::Kind::Keys);
    EXPECT_FALSE(alice.dh->rotationPending());
}

TEST_F(DhRotation, CancelRotationFollowsTheServersAnswer) {
    // With nothing pending the answer is "cancelled" at once, without a request to the server.
    EXPECT_EQ(await(alice.dh->cancelRotation()), u"cancelled"_s);
    EXPECT_TRUE(server.requestsTo("/api/v1/keys/rotation/cancel").empty());

    startRotation();
    // Each case ends or tries to end the rotation, so the state is kept here and put back before
    // the next one.
    const ordered_json pendingState = alice.dhModule();
    struct Case {
        const char* name;
        std::optional<ordered_json> answer;  // none: the fake server decides
        QString result;                      // empty: refused
    };
    // State and key have to fit together. "applied" is accepted with the new key and refused with
    // the old one, "cancelled" is refused with the new key, and "superseded" is accepted with a
    // key that is neither of the two. A state of another name is refused even with a known key.
    const Case cases[] = {
        {"superseded", ordered_json{{"state", "superseded"}, {"public_key", strayKey().toStdString()}},
         u"superseded"_s},
        {"cancelled by the server", std::nullopt, u"cancelled"_s},
        {"applied", ordered_json{{"state", "applied"}, {"public_key", newKey.toStdString()}}, u"applied"_s},
        {"applied with the old key", ordered_json{{"state", "applied"}, {"public_key", oldKey.toStdString()}}, {}},
        {"cancelled with the new key", ordered_json{{"state", "cancelled"}, {"public_key", newKey.toStdString()}}, {}},
        {"unknown state", ordered_json{{"state", "done"}, {"public_key", newKey.toStdString()}}, {}},
    };
    for (const Case& c : cases) {
        alice.setModule(u"vex-dh-p256"_s, pendingState);
        // Loads the restored state; the unlock then opens the old key, so that the checks below
        // can see whether the identity is kept or dropped.
        alice.reopen();
        await(alice.dh->unlock(kKeyPassword));
        const qint64 revision = alice.dh->revision();
        if (c.answer) server.script("POST", "/api/v1/keys/rotation/cancel", FakeResponse::json(*c.answer));

        if (c.result.isEmpty()) {
            // EXPECT_THROW could not check the message, hence the try block. An exception of
            // another type is not caught and fails the test.
            try {
                await(alice.dh->cancelRotation());
                ADD_FAILURE() << c.name;
            } catch (const StateError& e) {
                EXPECT_EQ(e.message(), u"Invalid rotation resolution"_s) << c.name;
            }
            // A refused answer changes neither the module nor the revision, so the rotation is
            // still pending and can be resolved later.
            EXPECT_EQ(alice.dhModule(), pendingState) << c.name;
            EXPECT_EQ(alice.dh->revision(), revision) << c.name;
            continue;
        }
        EXPECT_EQ(await(alice.dh->cancelRotation()), c.result) << c.name;
        EXPECT_FALSE(alice.dh->rotationPending()) << c.name;
        EXPECT_GT(alice.dh->revision(), revision) << c.name;
        const ordered_json module = alice.dhModule();
        if (c.result == u"applied"_s) {
            EXPECT_EQ(module.at("vault"), pendingVault) << c.name;
            EXPECT_EQ(module.at("archived_vaults"), ordered_json::array({oldVault})) << c.name;
            // The unlocked identity belonged to the old key, and the new vault has its own
            // password, which cancelRotation is not given. The account is therefore locked.
            EXPECT_FALSE(alice.dh->identity()) << c.name;
        } else {
            // For "cancelled" and "superseded" the old vault stays and remains unlocked. The new
            // vault is archived, not thrown away.
            EXPECT_EQ(module.at("vault"), oldVault) << c.name;
            EXPECT_EQ(module.at("archived_vaults"), ordered_json::array({pendingVault})) << c.name;
            ASSERT_TRUE(alice.dh->identity()) << c.name;
            EXPECT_EQ(alice.dh->identity()->publicKey(), oldKey) << c.name;
        }
    }
}

TEST_F(DhFixture, ArchivedVaultsListEachOldKeyOnceNewestFirst) {
    const QString a = strayKey(), b = strayKey(), c = strayKey();
    // These are not real vaults and cannot be unlocked; copy only tells two entries with the same
    // key apart.
    const auto vault = [](const QString& key, int copy) {
        return ordered_json{{"public_key", key.toStdString()}, {"copy", copy}};
    };
    ordered_json state{{"version", 1}, {"peers", ordered_json::object()}};
    state["vault"] = vault(c, 0);
    state["archived_vaults"] = ordered_json::array({vault(a, 1), vault(b, 2), vault(a, 3), vault(c, 4)});
    alice.setModule(u"vex-dh-p256"_s, state);
    alice.reopen();

    // Of the two entries for a, the later one (copy 3) is kept, and c is left out because it is
    // the key of the current vault. Copies 1, 2, 3, 4 thus become 2, 3.
    const std::vector<ordered_json> expected{vault(b, 2), vault(a, 3)};
    EXPECT_EQ(alice.dh->archivedVaults(), expected);
    // c is stored in the archive, but as the current key it does not count as history.
    EXPECT_THROW(await(alice.dh->unlockHistory(c, kKeyPassword)), StateError);
}

}  // namespace
}  // namespace tarvo
