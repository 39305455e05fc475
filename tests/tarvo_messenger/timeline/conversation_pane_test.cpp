#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/timeline/conversation_header.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/timeline/timeline_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

// alice's account with bob's chat synchronised: 8 messages, read through 3.
struct PaneFixture : test::TimelineFixture {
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

    DirectoryController directory{*client, *transport};
    DhController dh{*client, *transport};
};

void waitLoaded(ConversationPane& pane) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.timeline().controller().state().loading; }, 5000));
    QTest::qWait(50);
}

TEST(ConversationPane, OpensAtTheUnreadMarkAndShowsPlainText) {
    PaneFixture f;
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    EXPECT_EQ(pane.unreadMarker(), 3);
    const auto& inputs = pane.timeline().controller().inputs();
    EXPECT_TRUE(inputs.openAtUnread);
    EXPECT_EQ(inputs.readSequence, 3);
    EXPECT_EQ(inputs.latestSequence, 8);
    EXPECT_EQ(inputs.cached.size(), 8u);
    pane.resize(500, 1200);
    pane.show();
    waitLoaded(pane);
    EXPECT_EQ(pane.timeline().controller().state().centerSequence, 4);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto labels = pane.findChildren<QLabel*>(u"timelineText"_s);
            return !labels.isEmpty() &&
                   std::all_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == u"hello"_s; });
        },
        3000));
}

TEST(ConversationPane, MarksReadOnlyWhileTheWindowIsInFrontAndTheChatShown) {
    PaneFixture f;
    ASSERT_EQ(f.directory.readThrough(f.key().text()), 3);
    ConversationPane pane(*f.client, *f.transport, f.dh, f.directory, f.key());
    pane.setForeground(false);
    pane.resize(500, 1200);
    pane.show();
    waitLoaded(pane);
    // Seen in the background: remembered, not marked.
    EXPECT_EQ(pane.readSequence(), 8);
    EXPECT_EQ(f.directory.readThrough(f.key().text()), 3);

    pane.setChatShown(false);
    pane.setForeground(true);
    QTest::qWait(50);
    EXPECT_EQ(f.directory.readThrough(f.key().text()), 3);

    pane.setChatShown(true);  // in front with the chat open: passed on
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.directory.readThrough(f.key().text()) == 8; }, 3000));
}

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
    test::await(f.client->synchronize());
    test::await(f.client->synchronize());
    ASSERT_EQ(f.client->document().messageCount(), 300);
    struct Case {
        std::optional<qint64> unreadAfter;
        std::vector<qint64> kept;
    };
    const auto join = [](std::vector<std::vector<qint64>> parts) {
        std::vector<qint64> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Case cases[] = {
        {150, join({test::range(146, 181), test::range(201, 300)})},
        {std::nullopt, test::range(201, 300)},
        {295, join({test::range(201, 300)})},
    };
    for (const auto& c : cases) {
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
    const Case cases[] = {
        {{.otp = true, .pinned = true}, "s097"},
        {{.cloud = true, .pinned = true}, "s098"},
        {{.dh = true, .pinned = true, .unlocked = true}, "s099"},
        {{.pinned = true}, "s100"},
        {{.dh = true, .peerRequiresDh = true}, "s101"},
        {{.peerRequiresDh = true}, "s102"},
        {{}, "s103"},
    };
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
    EXPECT_EQ(pane.findChild<QLabel*>(u"conversationMode"_s)->text(), l10n::tr("s098"));
    pane.findChild<QToolButton*>(u"conversationContact"_s)->click();
    EXPECT_EQ(requested, QStringList{u"bob"_s});
}

}  // namespace
}  // namespace tarvo
