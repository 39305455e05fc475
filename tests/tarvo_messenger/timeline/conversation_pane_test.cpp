/*
 * Drives the conversation pane and its parts against a fake server and checks what they show, mark
 * as read and signal. The fixtures fill the client first, with messages or a community plus the
 * stored directory module, and the pane then reads from that client and from the directory
 * controller. Loading, joining and marking as read finish later in the event loop, so those tests
 * poll with a time limit, or wait a fixed time where nothing should happen. The mode line, the
 * join line and the text cutting are also tested alone, without a pane.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/timeline/conversation_header.h"
#include "tarvo_messenger/timeline/pane_footer.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tests/support/async.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_directory_service.h"
#include "tests/tarvo_messenger/timeline/timeline_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

// alice's account with bob's chat synchronised: 8 messages, read through 3.
struct PaneFixture : test::TimelineFixture {
    // The stored read mark of 3 leaves messages 4 to 8 unread, which the tests below count on.
    PaneFixture() {
        post(8);
        test::await(client->synchronize());
        const std::string chat = kChat;
        ordered_json module = {
            {directory_keys::kChats,
             {{chat, {{"id", chat}, {"mode", "cloud"}, {"creator_id", "alice"}, {"peer_id", "bob"}}}}},
            {directory_keys::kRead, {{"@" + chat, 3}}}};
        test::await(client->saveModuleState(QString::fromLatin1(directory_keys::kModule), module));
    }
    ChatKey key() const { return ChatKey::forChat(chat()); }

    // Members are built before the constructor body runs, so the controller already exists when
    // the module state is saved, and the tests expect it to report the saved values. Both
    // controllers are given the client and transport of the base, which is destroyed after them.
    DirectoryController directory{*client, *transport};
    DhController dh{*client, *transport};
};

// Polls until the first load ends, then runs the event loop for another 50 ms so that work queued
// by the load can finish before the test looks at the pane.
void waitLoaded(ConversationPane& pane) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.timeline().controller().state().loading; }, 5000));
    QTest::qWait(50);
}

TEST(ConversationPane, OpensAtTheUnreadMarkAndShowsPlainText) {
    PaneFixture f;
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    EXPECT_EQ(pane.unreadMarker(), 3);
    // Read before the pane is shown, so these inputs must already be set when the constructor
    // returns.
    const auto& inputs = pane.timeline().controller().inputs();
    EXPECT_TRUE(inputs.openAtUnread);
    EXPECT_EQ(inputs.readSequence, 3);
    EXPECT_EQ(inputs.latestSequence, 8);
    EXPECT_EQ(inputs.cached.size(), 8u);
    pane.resize(500, 1200);
    pane.show();
    waitLoaded(pane);
    // The read mark is 3, so the view centres on 4, the first unread message.
    EXPECT_EQ(pane.timeline().controller().state().centerSequence, 4);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The labels must be there first, because all_of is true for an empty list and the
            // wait would end before a message is drawn.
            const auto labels = pane.findChildren<QLabel*>(u"timelineText"_s);
            return !labels.isEmpty() &&
                   std::all_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == u"hello"_s; });
        },
        3000));
}

// Seeing a message and marking it read are separate steps: the pane remembers how far it has
// shown, and passes that to the directory only while it is in front and its chat is shown. Each
// condition is missing once, and the mark must stay at 3 both times.
TEST(ConversationPane, MarksReadOnlyWhileTheWindowIsInFrontAndTheChatShown) {
    PaneFixture f;
    ASSERT_EQ(f.directory.readThrough(f.key().text()), 3);
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    // Set before show(), or loading the messages could mark them read at once.
    pane.setForeground(false);
    pane.resize(500, 1200);
    pane.show();
    waitLoaded(pane);
    // Seen in the background: remembered, not marked.
    EXPECT_EQ(pane.readSequence(), 8);
    EXPECT_EQ(f.directory.readThrough(f.key().text()), 3);

    pane.setChatShown(false);
    pane.setForeground(true);
    // Nothing is expected to change, so there is nothing to poll for; the pause gives a wrong mark
    // time to arrive.
    QTest::qWait(50);
    EXPECT_EQ(f.directory.readThrough(f.key().text()), 3);

    pane.setChatShown(true);  // in front with the chat open: passed on
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.directory.readThrough(f.key().text()) == 8; }, 3000));
}

// The pane is created and sized but show() is not called, so even its own remembered position has
// to stay at the stored 3.
TEST(ConversationPane, AHiddenPaneMarksNothing) {
    PaneFixture f;
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    pane.resize(500, 1200);
    QTest::qWait(300);
    EXPECT_EQ(pane.readSequence(), 3);
    EXPECT_EQ(f.directory.readThrough(f.key().text()), 3);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(ConversationPane, HandsTheTimelineOnlyTheEdgesOfALongChat) {
    PaneFixture f;  // 8 stored
    f.post(292);
    // The assertion below confirms that two rounds are enough to bring in all 300 messages; the
    // expected ranges depend on that count.
    test::await(f.client->synchronize());
    test::await(f.client->synchronize());
    ASSERT_EQ(f.client->document().messageCount(), 300);
    struct Case {
        std::optional<qint64> unreadAfter;
        std::vector<qint64> kept;
    };
    // Joins the parts in the order given without sorting or removing duplicates, so they must be
    // listed in ascending order and must not overlap.
    const auto join = [](std::vector<std::vector<qint64>> parts) {
        std::vector<qint64> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A mark at 150 keeps a stretch around it as well as the newest messages, leaving a hole
    // between the two. Without a mark only the newest stay. A mark at 295 already lies among the
    // newest, so the result is that one range with nothing repeated.
    const Case cases[] = {
        {150, join({test::range(146, 181), test::range(201, 300)})},
        {std::nullopt, test::range(201, 300)},
        {295, join({test::range(201, 300)})},
    };
    for (const auto& c : cases) {
        // Here -1 stands for the case without an unread mark.
        SCOPED_TRACE(c.unreadAfter.value_or(-1));
        EXPECT_EQ(f.sequences(ConversationPane::chatMessages(*f.client, f.directory, f.key(), c.unreadAfter)), c.kept);
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(ConversationHeader, ModeLineTakesTheFirstRuleThatApplies) {
    struct Case {
        ModeFacts facts;
        const char* key;
    };
    // Several rows set facts that fit more than one rule, which fixes the order: otp with pinned
    // gives s097 and not s100, and dh with peerRequiresDh gives s101 and not s102.
    const Case cases[] = {
        {{.otp = true, .pinned = true}, "s097"},
        {{.cloud = true, .pinned = true}, "s098"},
        {{.dh = true, .pinned = true, .unlocked = true}, "s099"},
        {{.pinned = true}, "s100"},
        {{.dh = true, .peerRequiresDh = true}, "s101"},
        {{.peerRequiresDh = true}, "s102"},
        {{}, "s103"},
    };
    // Compares the characters, since equal keys need not share one address.
    for (const auto& c : cases) EXPECT_STREQ(modeLineKey(c.facts), c.key);
}

TEST(ConversationHeader, ShownWithoutAPresentationWithPeerAndMode) {
    PaneFixture f;
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    QStringList requested;
    QObject::connect(&pane, &ConversationPane::contactRequested, [&](const QString& peer) { requested << peer; });
    pane.show();
    auto* peer = pane.findChild<QLineEdit*>(u"conversationPeer"_s);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->text(), u"bob"_s);
    EXPECT_TRUE(peer->isReadOnly());
    // The fixture stores the chat with mode cloud, which the table above maps to s098.
    EXPECT_EQ(pane.findChild<QLabel*>(u"conversationMode"_s)->text(), l10n::tr("s098"));
    pane.findChild<QToolButton*>(u"conversationContact"_s)->click();
    EXPECT_EQ(requested, QStringList{u"bob"_s});
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(JoinLine, StandsOnlyWhereTheChatCannotBeWritten) {
    struct Case {
        const char* name;
        const char* type;
        const char* role;
        bool shown;
        const char* button;  // nullptr: the read-only text instead
    };
    // An empty role means not joined and brings the button, worded by type. A channel member gets
    // the read-only text instead, while a channel admin and a group member can write and see no
    // line.
    const Case cases[] = {
        {"channel not joined", "channel", "", true, "s107"},    {"group not joined", "group", "", true, "s108"},
        {"channel member", "channel", "member", true, nullptr}, {"channel admin", "channel", "admin", false, nullptr},
        {"group member", "group", "member", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatEntry entry;
        entry.chatId = QString(32, u'e');
        entry.peer = u"community:"_s + entry.chatId;
        entry.type = QString::fromLatin1(c.type);
        entry.viewerRole = QString::fromLatin1(c.role);
        JoinLine line;
        line.render(entry, false);
        // With a null ancestor isVisibleTo() is the same as isVisible(), so render() itself has to
        // show this parentless line. The checks on the button and text below ask about visibility
        // within the line.
        EXPECT_EQ(line.isVisibleTo(nullptr), c.shown);
        if (!c.shown) continue;
        auto* button = line.findChild<QPushButton*>(u"joinButton"_s);
        auto* text = line.findChild<QLabel*>(u"joinReadOnly"_s);
        EXPECT_EQ(button->isVisibleTo(&line), c.button != nullptr);
        EXPECT_EQ(text->isVisibleTo(&line), c.button == nullptr);
        if (c.button) {
            EXPECT_EQ(button->text(), l10n::tr(c.button));
        } else {
            EXPECT_EQ(text->text(), l10n::tr("s109"));
        }
    }
    // A default entry, with no community filled in, must keep the line hidden.
    JoinLine direct;
    direct.render(ChatEntry{}, false);
    EXPECT_FALSE(direct.isVisibleTo(nullptr));
}

// alice sees a group of carol's that she has not joined.
struct CommunityPaneFixture : test::TimelineFixture {
    // Both sides have to agree: the server knows the group with carol as its owner, and alice's
    // stored directory lists it with an empty viewer_role, which is what makes the join line
    // appear.
    CommunityPaneFixture() {
        server.withLock([this] { server.chats().addCommunity(kGroup, "group", {{"carol", "owner"}}); });
        ordered_json module = {
            {directory_keys::kChats,
             {{kGroup,
               {{"id", kGroup}, {"type", "group"}, {"mode", "cloud"}, {"title", "Garden"}, {"viewer_role", ""}}}}}};
        test::await(client->saveModuleState(QString::fromLatin1(directory_keys::kModule), module));
    }
    static constexpr char kGroup[] = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    ChatKey key() const { return ChatKey::forChat(QString::fromLatin1(kGroup)); }

    DirectoryController directory{*client, *transport};
    DhController dh{*client, *transport};
};

TEST(ConversationPane, TheJoinLineJoinsTheCommunityOrSaysItCouldNot) {
    CommunityPaneFixture f;
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    QSignalSpy joined(&pane, &ConversationPane::joined);
    QSignalSpy notices(&pane, &ConversationPane::noticeRaised);
    pane.resize(500, 600);
    pane.show();
    auto* line = pane.findChild<JoinLine*>();
    auto* button = pane.findChild<QPushButton*>(u"joinButton"_s);
    ASSERT_TRUE(line->isVisible());
    ASSERT_EQ(button->text(), l10n::tr("s108"));

    // The scripted error answers the first request only; the second click gets the fake server's
    // normal reply.
    f.server.script("POST", "/api/v1/communities/join", test::FakeResponse::error(500, "boom"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() == 1; }, 5000));
    EXPECT_EQ(notices.front().front().toString(), l10n::tr("s106"));
    // After a failure the line stays and its button works again, so the user can retry from the
    // same place.
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(joined.count(), 0);

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined.count() == 1; }, 5000));
    const auto requests = f.server.requestsTo("/api/v1/communities/join");
    // One request per click: the failed one and the successful one. The body checked next is that
    // of the second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ordered_json::parse(requests.back().body), (ordered_json{{"id", CommunityPaneFixture::kGroup}}));
    // Joining must also update the directory entry, as the line goes away only for a chat that can
    // be written.
    EXPECT_TRUE(f.directory.entry(f.key().text()).canWrite());
    EXPECT_FALSE(line->isVisible());
    // Still the one notice from the failure; a successful join raises none.
    EXPECT_EQ(notices.count(), 1);
}

TEST(ConversationPane, ShowsTheWaitingSendAndTheReplyBeingWritten) {
    PaneFixture f;
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    QSignalSpy closed(&pane, &ConversationPane::replyCloseRequested);
    QSignalSpy cancelled(&pane, &ConversationPane::preparationCancelRequested);
    pane.resize(500, 600);
    pane.show();
    auto* waiting = pane.findChild<PreparationBubble*>();
    auto* reply = pane.findChild<ReplyPreview*>();
    EXPECT_FALSE(waiting->isVisible());
    EXPECT_FALSE(reply->isVisible());

    // One state object is changed step by step and handed over whole each time, so fields not
    // touched keep their earlier values.
    ComposerState state;
    state.sending = true;
    state.pendingVisible = true;
    state.outgoingProcessing = true;
    // 480 characters here and 540 in the quote, long enough that both previews must be cut and end
    // with an ellipsis.
    state.pendingText = u"a long text "_s.repeated(40);
    state.reply = ComposerQuote{7, u"bob"_s, u"line one\nline two "_s.repeated(30)};
    pane.setComposerState(state);
    QTest::qWait(20);
    ASSERT_TRUE(waiting->isVisible());
    EXPECT_LE(waiting->findChild<QFrame*>(u"bubble"_s)->width(), PreparationBubble::kMaxWidth);
    auto* clock = waiting->findChild<QLabel*>(u"preparationClock"_s);
    EXPECT_EQ(clock->toolTip(), l10n::tr("outgoing_wait"));
    auto* cancel = waiting->findChild<QToolButton*>(u"preparationCancel"_s);
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_EQ(cancel->toolTip(), l10n::tr("outgoing_edit"));
    const QString shownText = waiting->findChild<QLabel*>(u"preparationText"_s)->text();
    EXPECT_TRUE(shownText.endsWith(u"\u2026"_s));
    // The click is expected to raise the signal; the control itself goes away only with the later
    // state in which outgoingProcessing is false.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancelled.count(), 1);

    ASSERT_TRUE(reply->isVisible());
    EXPECT_EQ(reply->findChild<QLabel*>(u"replyAuthor"_s)->text(), u"bob"_s);
    EXPECT_TRUE(reply->findChild<QLabel*>(u"replyText"_s)->text().endsWith(u"\u2026"_s));
    auto* close = reply->findChild<QToolButton*>(u"replyClose"_s);
    EXPECT_EQ(close->toolTip(), l10n::tr("s066"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closed.count(), 1);

    // Once the preparation is done the cancel control goes; without a quote the preview goes.
    state.outgoingProcessing = false;
    // pendingVisible stays true in this step, so the cancel control has to disappear by itself and
    // not merely because its bubble is hidden.
    state.reply.reset();
    pane.setComposerState(state);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(reply->isVisible());
    state.pendingVisible = false;
    pane.setComposerState(state);
    EXPECT_FALSE(waiting->isVisible());
}

TEST(ElidedLines, CutsAfterTheLastAllowedLineWithAnEllipsis) {
    const QFont font;
    // Twice the width of ten letters gives about twenty characters a line, so two lines hold
    // roughly forty of the 500 passed below. The limit of 60 leaves room for differences between
    // fonts.
    const int width = QFontMetrics(font).horizontalAdvance(u"abcdefghij"_s) * 2;
    // Text that fits must come back unchanged, without an ellipsis.
    EXPECT_EQ(elidedLines(font, u"short"_s, width, 2), u"short"_s);
    const QString cut = elidedLines(font, u"word "_s.repeated(100), width, 2);
    EXPECT_TRUE(cut.endsWith(u"\u2026"_s));
    EXPECT_LT(cut.size(), 60);
}

}  // namespace
}  // namespace tarvo
