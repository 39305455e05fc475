/*
 * Checks how the composer saves, restores and clears unsent text, kept as one JSON object keyed by
 * chat. Edits start a timer, so the tests wait for real time to pass before reading the store. Two
 * tests hold the restore at a gate to see what happens when typing or a wipe comes before the
 * stored drafts are read. The last one covers emoji insertion and the caret position after it.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/gated_secure_store.h"
#include "tests/tarvo_messenger/composer/composer_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

const QString kCloudKey = u"@11111111111111111111111111111111"_s;
const QString kDhKey = u"@0123456789abcdef0123456789abcdef"_s;

class ComposerDraftsTest : public ComposerFixture {
protected:
    // Lets the 250 ms timer fire and the save land.
    void settle() { QTest::qWait(400); }

    // Drafts whose key reads wait at a gate until release().
    void gateDrafts() {
        // Copies what earlier saves put into the plain store, so that drafts written before the
        // gate was set up can still be opened through it.
        for (auto it = secure.values().begin(); it != secure.values().end(); ++it) {
            await(gate.inner().write(it.key(), it.value()));
        }
        // This replaces the fixture's drafts, so call it before a composer exists that refers to
        // the old ones.
        drafts = std::make_unique<LocalDrafts>(*alice.client, alice.transport->identityOrigin(), gate);
        ComposerServices services{*alice.client, *alice.dh, *alice.transport, *directory, *drafts,
                                  platform,      {},        testWrap};
        // Built here because makeComposer waits for the restore, which cannot finish while the
        // gate is closed. The signals are not connected, so notices and statuses are not recorded.
        composer = std::make_unique<ComposerController>(services, ChatKey::fromText(kCloudKey), u"bob"_s);
    }

    GatedSecureStore gate;
};

TEST_F(ComposerDraftsTest, TypingSavesOnceAfterThePause) {
    makeComposer(kCloudKey);
    int saves = 0;
    QObject::connect(alice.client.get(), &ReliableClient::revisionChanged, [&] { ++saves; });
    setText(u"a"_s);
    setText(u"ab"_s);
    setText(u"abc"_s);
    // Shorter than the 250 ms pause, so three quick edits must not have saved anything yet.
    QTest::qWait(150);
    EXPECT_EQ(saves, 0);
    settle();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(storedDrafts(),
              ordered_json::parse(R"({")" + kCloudKey.toStdString() + R"(":{"text":"abc","markdown":false}})"));
    // moving the caret saves nothing
    composer->edit(u"abc"_s, 1, 1);
    settle();
    EXPECT_EQ(saves, 1);
    // erasing removes the member
    setText(QString());
    settle();
    EXPECT_EQ(storedDrafts(), ordered_json::object());
}

TEST_F(ComposerDraftsTest, QuoteAndMarkdownRules) {
    makeComposer(kCloudKey);
    composer->setMarkdown(true);
    settle();
    EXPECT_EQ(storedDrafts(), ordered_json::object());  // a flag alone is not kept
    setText(u"x"_s);
    settle();
    EXPECT_EQ(storedDrafts()[kCloudKey.toStdString()]["markdown"], true);

    // Written straight to the store: a draft with no text but a reply, which is enough to be kept,
    // unlike the markdown flag above.
    await(drafts->save(
        ordered_json::parse(R"({")" + kDhKey.toStdString() +
                            R"(":{"text":"","markdown":false,"reply":{"sequence":3,"author":"Bob","text":"q"}}})")));
    composer.reset();
    makeComposer(kDhKey);
    ASSERT_TRUE(composer->state().reply);
    EXPECT_EQ(composer->state().reply->sequence, 3);
    // The reply was the draft's only content, so closing it removes the whole member.
    composer->closeReply();
    settle();
    EXPECT_EQ(storedDrafts(), ordered_json::object());
}

TEST_F(ComposerDraftsTest, EditsBeforeTheRestoreWin) {
    await(drafts->save(ordered_json::parse(R"({")" + kCloudKey.toStdString() +
                                           R"(":{"text":"stored","markdown":true},")" + kDhKey.toStdString() +
                                           R"(":{"text":"other","markdown":false}})")));
    gateDrafts();
    setText(u"typed"_s);
    // The timer fires while the restore is still waiting. Saving now would lose the other chat's
    // draft, which the composer has not read yet.
    settle();
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return composer->draftsLoaded(); }, 3000));
    EXPECT_EQ(composer->state().text, u"typed"_s);
    EXPECT_FALSE(composer->state().markdown);
    settle();
    // For the chat typed in, the new draft wins as a whole, markdown flag included; the untouched
    // chat keeps its stored one.
    EXPECT_EQ(storedDrafts(),
              ordered_json::parse(R"({")" + kCloudKey.toStdString() + R"(":{"text":"typed","markdown":false},")" +
                                  kDhKey.toStdString() + R"(":{"text":"other","markdown":false}})"));
}

TEST_F(ComposerDraftsTest, FailedRestoreTurnsSavingOff) {
    // A string where an object belongs makes the restore fail.
    await(drafts->save(ordered_json::parse(R"({"bob":"not an object"})")));
    makeComposer(kCloudKey);
    EXPECT_EQ(composer->state().draftError, l10n::text("tools_draft_error"));
    EXPECT_FALSE(composer->draftsLoaded());
    setText(u"new"_s);
    settle();
    // Neither the timer nor an explicit save may write now, since that would overwrite drafts that
    // could not be read.
    await(composer->persistDrafts());
    EXPECT_EQ(storedDrafts(), ordered_json::parse(R"({"bob":"not an object"})"));
}

TEST_F(ComposerDraftsTest, RestoreAfterAWipeWritesNothingBack) {
    await(drafts->save(ordered_json::parse(R"({"bob":{"text":"old","markdown":false}})")));
    gateDrafts();
    // Started without waiting, so the wipe is under way before the gate lets the restore go on.
    // The restore then must not bring "old" back.
    launch(composer.get(), composer->wipeDrafts(), {});
    gate.release();
    QTest::qWait(500);
    EXPECT_FALSE(composer->draftsLoaded());
    EXPECT_EQ(storedDrafts(), ordered_json::object());
}

TEST_F(ComposerDraftsTest, SwitchingChatsKeepsEachDraft) {
    makeComposer(kCloudKey);
    setText(u"for cloud"_s);
    // No pause before switching, so the text has to be kept without help from the save timer.
    composer->openChat(ChatKey::fromText(kDhKey), u"bob"_s);
    EXPECT_EQ(composer->state().text, QString());
    composer->openChat(ChatKey::fromText(kCloudKey), u"bob"_s);
    EXPECT_EQ(composer->state().text, u"for cloud"_s);
}

TEST_F(ComposerDraftsTest, EmojiGoesWhereTheSelectionStood) {
    makeComposer(kCloudKey);
    // Five UTF-16 units: two for each emoji and one for the joiner between them. Positions count
    // units, not visible characters.
    const QString joined = u"\U0001F9D1\u200D\U0001F4BB"_s;
    struct Case {
        const char* name;
        int start, end;
        QString emoji;
        QString text;
        int caret;
    };
    // Replacing "bc" in "abcd" with a two-unit emoji puts the caret at 1 + 2 = 3. A selection of
    // -1 means none is known, so the emoji goes to the end: 4 + 2 = 6.
    const std::vector<Case> cases{
        {"selection replaced", 1, 3, u"\u2764\uFE0F"_s, u"a\u2764\uFE0Fd"_s, 3},
        {"caret", 2, 2, joined, u"ab"_s + joined + u"cd"_s, 2 + 5},
        {"no selection", -1, -1, u"\U0001F600"_s, u"abcd\U0001F600"_s, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        composer->edit(u"abcd"_s, c.start, c.end);
        platform.emoji = c.emoji;
        await(composer->showEmoji());
        EXPECT_EQ(composer->state().text, c.text);
        EXPECT_EQ(composer->state().selectionStart, c.caret);
        EXPECT_EQ(composer->state().selectionEnd, c.caret);
    }
    // Leaving the picker without a choice keeps the text from the last case.
    platform.emoji.reset();
    await(composer->showEmoji());
    EXPECT_EQ(composer->state().text, u"abcd\U0001F600"_s);
}

}  // namespace
}  // namespace tarvo::test
