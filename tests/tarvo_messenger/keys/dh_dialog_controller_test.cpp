/*
 * Runs the dialog controller without widgets, on accounts from a fixture and against a fake server
 * whose replies can be scripted. A typical test brings alice or bob into a key state through the
 * account's own dh object, opens a controller, moves it with go() or back(), awaits one of its
 * coroutines and reads the resulting state. Refusals show up there as state().error with the step
 * unchanged, whereas a refused rotation called directly on the dh object throws. Signal spies and
 * the recorded server requests show what the controller did besides changing its state.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "message_pipeline/dh/dh_key_text.h"
#include "tarvo_messenger/keys/dh_dialog_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::await;
using test::FakeResponse;
using test::kKeyPassword;
using test::kOtherKeyPassword;
using B = DhButton;

const QString kAccountPassword = QString::fromStdString(test::kAccountPassword);

class DhDialogTest : public test::DhFixture {
protected:
    // Each call builds a new controller, whose starting step and buttons come from the account's
    // key state at that moment.
    std::unique_ptr<DhDialogController> dialog(test::DhAccount& account, const QString& peerId = u"bob"_s,
                                               bool noChat = false, const QString& initialAction = u"keys"_s) {
        return std::make_unique<DhDialogController>(*account.dh, peerId, noChat, initialAction);
    }
    // The list is returned by value because the controller holding the state is a temporary that
    // is gone after this statement.
    QList<DhButton> homeButtons(test::DhAccount& account, bool noChat = false) {
        return dialog(account, u"bob"_s, noChat)->state().buttons;
    }
    // alice's key, locked as after the next sign-in.
    void lockedKey() {
        await(alice.dh->create(kKeyPassword));
        alice.reopen();
    }
};

TEST_F(DhDialogTest, HomeOffersWhatTheKeyStateAllows) {
    // No key anywhere: create or restore.
    EXPECT_EQ(homeButtons(alice), (QList<DhButton>{B::Create, B::Restore, B::Rotate}));
    // Only restore while the server holds a key and no vault is stored; cloud
    // may be allowed for a conversation without chat id.
    setServerKey("bob", strayKey());
    // The stray key is put on the server first, so that initialize() can find it; bob himself has
    // no vault for it.
    await(bob.dh->initialize());
    const auto bobHome = dialog(bob, u"carol"_s, true)->state();
    EXPECT_EQ(bobHome.buttons, (QList<DhButton>{B::Restore, B::Rotate, B::AllowCloud}));
    // The key state is the same as above and only the noChat flag differs, which ties AllowCloud
    // to that flag.
    EXPECT_EQ(dialog(bob, u"carol"_s, false)->state().buttons, (QList<DhButton>{B::Restore, B::Rotate}));
    EXPECT_FALSE(bobHome.showOwnId);

    await(alice.dh->create(kKeyPassword));
    const DhDialogState unlocked = dialog(alice)->state();
    EXPECT_EQ(unlocked.buttons, (QList<DhButton>{B::VerifyPeer, B::Backup, B::Rotate}));
    EXPECT_TRUE(unlocked.showOwnId);
    EXPECT_EQ(unlocked.ownUserId, u"alice"_s);
    EXPECT_EQ(unlocked.ownFingerprint, publicFingerprint(*alice.dh->ownPublic()));
    // Home works through its buttons alone, so there is no bottom action.
    EXPECT_EQ(unlocked.actionKey, std::nullopt);

    // Reopening keeps the vault but loses the unlocked key, so Unlock and Restore take the place
    // of VerifyPeer and Backup.
    alice.reopen();
    EXPECT_EQ(homeButtons(alice), (QList<DhButton>{B::Unlock, B::Restore, B::Rotate}));

    await(alice.dh->unlock(kKeyPassword));
    // A completed rotation archives the previous key, and an archived key is what brings up
    // History.
    await(alice.dh->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_EQ(homeButtons(alice), (QList<DhButton>{B::VerifyPeer, B::Backup, B::Rotate, B::History}));

    // A refused rotation stays pending: only finish or cancel it.
    EXPECT_ANY_THROW(await(alice.dh->rotate(u"wrong password"_s, kKeyPassword)));
    ASSERT_TRUE(alice.dh->rotationPending());
    auto pending = dialog(alice);
    EXPECT_EQ(pending->state().buttons, (QList<DhButton>{B::Rotate, B::CancelRotation, B::History}));
    // With a rotation pending, Unlock asks for no password and has no action: the two buttons are
    // the only way on until the rotation is settled.
    pending->go(DhStep::Unlock);
    EXPECT_EQ(pending->state().buttons, (QList<DhButton>{B::CancelRotation, B::Rotate}));
    EXPECT_TRUE(pending->state().fields.isEmpty());
    EXPECT_EQ(pending->state().actionKey, std::nullopt);
}

TEST_F(DhDialogTest, FieldRules) {
    // This character lies outside the BMP and takes two UTF-16 units in a QString. The strong rule
    // counts code points: eleven of them make a size() of 22 and are still too short for the
    // minimum of twelve.
    const QString emoji = u"\U0001F511"_s;
    struct Case {
        QString text;
        bool strong;
        std::optional<QString> confirmOf;
        bool valid;
    };
    // Empty text fails even without the strong rule, while a single character is then enough. A
    // confirmation has to match exactly; one trailing space already makes it differ.
    const Case cases[] = {
        {{}, false, std::nullopt, false},
        {u"x"_s, false, std::nullopt, true},
        {emoji.repeated(11), true, std::nullopt, false},
        {emoji.repeated(12), true, std::nullopt, true},
        {kKeyPassword, false, kKeyPassword + u' ', false},
        {kKeyPassword, false, kKeyPassword, true},
    };
    for (const Case& c : cases) {
        // All kinds of refusal share one message key, so callers cannot tell a short secret from a
        // mismatch by the result.
        const auto error = DhDialogController::secretError(c.text, c.strong, c.confirmOf);
        EXPECT_EQ(!error, c.valid) << c.text.toStdString();
        if (error) {
            EXPECT_EQ(*error, u"s293"_s);
        }
    }
    // Only the prefix is checked, with exact case and without trimming in front, so "abc" passes
    // as the rest of the text.
    EXPECT_EQ(DhDialogController::backupError(u"tarvo-dh-backup-v1:abc"_s), std::nullopt);
    EXPECT_EQ(DhDialogController::backupError(u" tarvo-dh-backup-v1:abc"_s), u"s145"_s);
    EXPECT_EQ(DhDialogController::backupError(u"TARVO-dh-backup-v1:abc"_s), u"s145"_s);
}

TEST_F(DhDialogTest, CreateEndsOnSuccessAndRefusalsStay) {
    // An empty peer id opens the dialog without a peer, which later leaves the success step with a
    // disabled action.
    auto keys = dialog(alice, {});
    keys->go(DhStep::Create);
    await(keys->create(kKeyPassword));
    EXPECT_EQ(keys->state().step, DhStep::Success);
    EXPECT_EQ(keys->state().ownFingerprint, publicFingerprint(*alice.dh->ownPublic()));
    EXPECT_EQ(serverKey("alice"), alice.dh->ownPublic()->toStdString());
    // No peer: nothing to verify.
    EXPECT_FALSE(keys->state().actionEnabled);

    // A second create is refused because alice already has a key. The step stays and busy is
    // cleared, so the dialog remains usable.
    keys->go(DhStep::Create);
    await(keys->create(kOtherKeyPassword));
    EXPECT_EQ(keys->state().step, DhStep::Create);
    EXPECT_EQ(keys->state().error, l10n::tr("s143"));
    EXPECT_FALSE(keys->state().busy);
}

TEST_F(DhDialogTest, UnlockGoesToTheVerifyStepWithAPeer) {
    lockedKey();
    await(bob.dh->create(kKeyPassword));
    struct Case {
        QString peer;
        DhStep step;
        std::optional<QString> error;
        bool fingerprint;
    };
    // The step after a good password depends on the peer: none leads home, bob's key is fetched
    // and shown, and carol has no key to fetch. Her case still reaches Verify, since the unlock
    // itself worked and only the fetch failed.
    const Case cases[] = {
        {{}, DhStep::Home, std::nullopt, false},
        {u"bob"_s, DhStep::Verify, std::nullopt, true},
        {u"carol"_s, DhStep::Verify, l10n::tr("s282"), false},
    };
    for (const Case& c : cases) {
        // The previous case ended with the key unlocked, so each one has to lock it again before
        // it starts.
        alice.reopen();
        auto keys = dialog(alice, c.peer);
        keys->go(DhStep::Unlock);
        await(keys->unlock(kOtherKeyPassword));
        EXPECT_EQ(keys->state().step, DhStep::Unlock) << c.peer.toStdString();
        EXPECT_EQ(keys->state().error, l10n::tr("s280")) << c.peer.toStdString();

        // The spy is attached after the wrong password, so it counts only what the successful
        // unlock causes: one signal for carol, none for the others.
        QSignalSpy failed(keys.get(), &DhDialogController::failed);
        await(keys->unlock(kKeyPassword));
        EXPECT_EQ(keys->state().step, c.step) << c.peer.toStdString();
        EXPECT_EQ(keys->state().error, c.error) << c.peer.toStdString();
        EXPECT_EQ(failed.size(), c.error ? 1 : 0) << c.peer.toStdString();
        EXPECT_EQ(keys->state().peerFingerprint.has_value(), c.fingerprint) << c.peer.toStdString();
        if (c.fingerprint) {
            EXPECT_EQ(*keys->state().peerFingerprint, publicFingerprint(*bob.dh->ownPublic()));
        }
    }
}

TEST_F(DhDialogTest, RestoreChecksThePrefixAsTyped) {
    await(alice.dh->create(kKeyPassword));
    const QString backup = alice.dh->backup();
    // Emptying the module removes the vault, so the backup string is all that is left of the key.
    alice.setModule(u"vex-dh-p256"_s, nlohmann::ordered_json::object());
    alice.reopen();
    ASSERT_FALSE(alice.dh->hasVault());

    auto keys = dialog(alice);
    keys->go(DhStep::Restore);
    server.clearRequests();
    // The leading space breaks the prefix, so the text is refused locally: no request goes out and
    // no vault appears.
    await(keys->restore(u" "_s + backup, kKeyPassword));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(alice.dh->hasVault());

    QSignalSpy consumed(keys.get(), &DhDialogController::backupConsumed);
    // Whitespace after the backup is tolerated, unlike whitespace before it. The signal reports
    // that the text has served its purpose, and it comes once.
    await(keys->restore(backup + u"\n"_s, kKeyPassword));
    EXPECT_EQ(keys->state().step, DhStep::Home);
    EXPECT_EQ(keys->state().error, std::nullopt);
    EXPECT_EQ(consumed.size(), 1);
    EXPECT_TRUE(alice.dh->identity());
}

TEST_F(DhDialogTest, RotateNeedsTheLossBoxAndNamesServerRefusals) {
    await(alice.dh->create(kKeyPassword));
    auto keys = dialog(alice);
    keys->go(DhStep::Rotate);
    EXPECT_EQ(keys->state().actionKey, u"dh_rotate_confirm"_s);
    EXPECT_FALSE(keys->state().actionEnabled);
    // rotate() checks the box itself and returns without a request, so the rule does not rest on
    // the disabled button alone.
    await(keys->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_TRUE(server.requestsTo("/api/v1/keys/rotate").empty());

    keys->setLossAccepted(true);
    EXPECT_TRUE(keys->state().actionEnabled);
    // Leaving the step drops the acceptance, so it has to be given again on each visit.
    keys->go(DhStep::Home);
    keys->go(DhStep::Rotate);
    EXPECT_FALSE(keys->state().lossAccepted);

    keys->setLossAccepted(true);
    // After a refusal by the server, both step and acceptance stay, so a retry only needs the
    // right password.
    await(keys->rotate(u"not the account password"_s, kOtherKeyPassword));
    EXPECT_EQ(keys->state().error, l10n::tr("dh_account_password_wrong"));
    EXPECT_EQ(keys->state().step, DhStep::Rotate);
    EXPECT_TRUE(keys->state().lossAccepted);

    // The scripted reply serves one request only; the next rotation reaches the fake server's
    // normal handling and succeeds.
    server.script("POST", "/api/v1/keys/rotate", FakeResponse::error(409, "key_already_registered"));
    await(keys->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_EQ(keys->state().error, l10n::tr("s279"));

    await(keys->rotate(kAccountPassword, kOtherKeyPassword));
    EXPECT_EQ(keys->state().error, std::nullopt);
    EXPECT_EQ(keys->state().step, DhStep::Success);
    // The refused attempts above left a rotation pending, and the successful one has to clear it.
    EXPECT_FALSE(alice.dh->rotationPending());
}

TEST_F(DhDialogTest, CancellingAnAppliedRotationEndsOnUnlock) {
    await(alice.dh->create(kKeyPassword));
    // The refused call leaves a pending rotation behind, with the vault of the new key stored in
    // the module.
    EXPECT_ANY_THROW(await(alice.dh->rotate(u"wrong password"_s, kOtherKeyPassword)));
    const QString newKey =
        QString::fromStdString(alice.dhModule().at("pending_rotation").at("vault").at("public_key").get<std::string>());
    // The server answers that the rotation had already taken effect, naming the pending key as the
    // current one. Cancelling therefore adopts the new key instead of discarding it, and the user
    // has to unlock that one.
    server.script("POST", "/api/v1/keys/rotation/cancel",
                  FakeResponse::json({{"state", "applied"}, {"public_key", newKey.toStdString()}}));

    auto keys = dialog(alice);
    await(keys->cancelPending());
    EXPECT_EQ(keys->state().step, DhStep::Unlock);
    EXPECT_EQ(keys->state().error, l10n::tr("key_cancel_applied"));
    EXPECT_FALSE(keys->state().rotationPending);
}

TEST_F(DhDialogTest, VerifyComparesThenTrusts) {
    pairUp(false);
    // A fetch for the own id is refused before any call.
    auto own = dialog(alice, u"alice"_s);
    await(own->verifyPeer());
    EXPECT_EQ(own->state().step, DhStep::Verify);
    EXPECT_EQ(own->state().error, l10n::tr("s281"));

    // bob's key changed on the server since alice pinned it.
    const QString replaced = strayKey();
    // Only the server's copy changes. bob's own object keeps the old key, so bob.dh->ownPublic()
    // still stands for what alice pinned.
    setServerKey("bob", replaced);
    auto keys = dialog(alice, u"bob"_s, false, u"verify"_s);
    EXPECT_EQ(keys->state().step, DhStep::Verify);
    // Until a key has been fetched there is nothing to trust, so no action is offered.
    EXPECT_EQ(keys->state().actionKey, std::nullopt);
    await(keys->fetchPeer());
    EXPECT_EQ(keys->state().peerKey, replaced);
    EXPECT_TRUE(keys->state().peerChanged);
    EXPECT_EQ(keys->state().actionKey, u"s306"_s);
    EXPECT_FALSE(keys->state().actionEnabled);

    QSignalSpy closed(keys.get(), &DhDialogController::closeRequested);
    // Without the comparison confirmed, trust() does nothing: the old pin stays and the dialog is
    // not closed.
    await(keys->trust());
    EXPECT_EQ(alice.dh->pinnedKey(u"bob"_s), bob.dh->ownPublic());
    keys->setCompared(true);
    EXPECT_TRUE(keys->state().actionEnabled);
    await(keys->trust());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(alice.dh->pinnedKey(u"bob"_s), replaced);
}

TEST_F(DhDialogTest, VerifyWithoutUnlockedKeyStartsOnUnlock) {
    lockedKey();
    // Verifying needs an unlocked key, so this request is redirected to Unlock. History opens even
    // with a locked key, and an unknown action falls back to Home.
    EXPECT_EQ(dialog(alice, u"bob"_s, false, u"verify"_s)->state().step, DhStep::Unlock);
    EXPECT_EQ(dialog(alice, u"bob"_s, false, u"history"_s)->state().step, DhStep::History);
    EXPECT_EQ(dialog(alice, u"bob"_s, false, u"other"_s)->state().step, DhStep::Home);
}

TEST_F(DhDialogTest, HistoryPreselectsTheNewestArchivedKey) {
    await(alice.dh->create(kKeyPassword));
    const QString first = *alice.dh->ownPublic();
    await(alice.dh->rotate(kAccountPassword, kOtherKeyPassword));
    const QString second = *alice.dh->ownPublic();
    // Two rotations archive the first and second key. The third is the current one and does not
    // belong in the history.
    await(alice.dh->rotate(kAccountPassword, kKeyPassword));

    auto keys = dialog(alice);
    keys->go(DhStep::History);
    const DhDialogState& state = keys->state();
    ASSERT_EQ(state.historyKeys.size(), 2);
    // The newest archived key comes first, each entry pairing the public key with its fingerprint.
    EXPECT_EQ(state.historyKeys[0], std::make_pair(second, publicFingerprint(second)));
    EXPECT_EQ(state.historyKeys[1].first, first);
    EXPECT_EQ(state.historyKey, second);
    EXPECT_EQ(state.actionKey, u"s295"_s);

    // Choosing the older key shows that the selection counts and not the preset: the first key was
    // made with kKeyPassword, the second with the other password.
    keys->selectHistoryKey(first);
    QSignalSpy closed(keys.get(), &DhDialogController::closeRequested);
    await(keys->unlockHistory(kKeyPassword));
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(alice.dh->archivedIdentities().count(first));
}

TEST_F(DhDialogTest, NothingMovesWhileBusy) {
    pairUp(false);
    auto keys = dialog(alice, u"bob"_s, false, u"verify"_s);
    FakeResponse slow = FakeResponse::json({{"_id", "bob"},
                                            {"public_key", bob.dh->ownPublic()->toStdString()},
                                            {"fingerprint", publicFingerprint(*bob.dh->ownPublic()).toStdString()}});
    // The delay keeps the fetch in flight long enough for the calls below to meet a busy
    // controller.
    slow.delayBeforeHead = std::chrono::milliseconds(300);
    server.script("GET", "/api/v1/keys", slow);
    QSignalSpy closed(keys.get(), &DhDialogController::closeRequested);
    server.clearRequests();
    // A QCoro task starts running when it is called, so busy is already set on the next line. The
    // task is kept and awaited later to let the fetch finish.
    QCoro::Task<void> fetching = keys->fetchPeer();
    ASSERT_TRUE(keys->state().busy);
    keys->back();
    keys->go(DhStep::Home);
    await(keys->verifyPeer());  // refused at once
    EXPECT_EQ(keys->state().step, DhStep::Verify);
    EXPECT_TRUE(keys->state().busy);

    await(std::move(fetching));
    EXPECT_FALSE(keys->state().busy);
    EXPECT_EQ(keys->state().peerKey, bob.dh->ownPublic());
    // One request in all: the verifyPeer() call made while busy sent none of its own.
    EXPECT_EQ(server.requestsTo("/api/v1/keys").size(), 1u);
    keys->back();
    EXPECT_EQ(keys->state().step, DhStep::Home);
    // From Home there is no step left to go back to, so back() asks for the dialog to be closed.
    keys->back();
    EXPECT_EQ(closed.size(), 1);
}

TEST_F(DhDialogTest, ClosesWhenTheKeyControllerGoes) {
    auto keys = dialog(alice);
    QSignalSpy closed(keys.get(), &DhDialogController::closeRequested);
    // This destroys the key controller while the dialog controller lives on, which must notice and
    // ask to be closed.
    alice.dh.reset();
    EXPECT_EQ(closed.size(), 1);
    // Moving between steps needs no key controller and still works, while create() returns without
    // an error and without leaving busy set.
    keys->go(DhStep::Create);
    await(keys->create(kKeyPassword));  // nothing to call any more
    EXPECT_EQ(keys->state().step, DhStep::Create);
    EXPECT_FALSE(keys->state().busy);
    EXPECT_EQ(keys->backupText(), std::nullopt);
}

}  // namespace
}  // namespace tarvo
