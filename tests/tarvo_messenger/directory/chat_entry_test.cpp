/*
 * Checks two rules a chat list relies on: who may write in a chat, and which unread channel comes
 * next after the current one. Both are tested on entries built by hand, without an account or a
 * server.
 */
#include <gtest/gtest.h>

#include "tarvo_messenger/directory/chat_entry.h"

using namespace Qt::Literals::StringLiterals;

namespace tarvo {
namespace {

ChatEntry entry(QString chatId, QString type, int unread, QString role = {}) {
    ChatEntry e;
    e.chatId = std::move(chatId);
    // Reads e.chatId and not the parameter, which was moved from in the line above.
    e.peer = e.chatId.isEmpty() ? u"peer"_s : u"community:"_s + e.chatId;
    e.type = std::move(type);
    e.unread = unread;
    e.viewerRole = std::move(role);
    return e;
}

TEST(ChatEntry, CanWrite) {
    struct Case {
        QString type;
        QString role;
        bool canWrite;
    };
    // A chat without a type is writable without a role. A group needs some role, while in a
    // channel a plain member may only read.
    const Case cases[] = {
        {{}, {}, true},
        {u"group"_s, {}, false},
        {u"group"_s, u"member"_s, true},
        {u"channel"_s, u"member"_s, false},
        {u"channel"_s, u"admin"_s, true},
        {u"channel"_s, u"owner"_s, true},
    };
    for (const Case& c : cases) {
        const ChatEntry e = entry(u"c"_s, c.type, 0, c.role);
        EXPECT_EQ(e.canWrite(), c.canWrite) << c.type.toStdString() << " " << c.role.toStdString();
        EXPECT_EQ(e.community(), !c.type.isEmpty());
    }
    // The key is "@" and the chat id, or the peer where there is no chat id.
    EXPECT_EQ(entry({}, {}, 0).key(), u"peer"_s);
    EXPECT_EQ(entry(u"c"_s, {}, 0).key(), u"@c"_s);
}

TEST(ChatEntry, NextUnreadChannel) {
    const QList<ChatEntry> list = {
        entry(u"a"_s, u"channel"_s, 1),  // a channel before the current one
        entry(u"b"_s, u"group"_s, 5),    // groups never count
        entry(u"c"_s, u"channel"_s, 3),  // the current chat
        entry(u"d"_s, u"channel"_s, 0),  // nothing unread
        entry(u"e"_s, u"channel"_s, 2),
    };
    struct Case {
        QList<ChatEntry> entries;
        QString current;
        QString expected;  // empty for none
    };
    // From @c the search passes d, which has 0 unread, and stops at e. From @e it runs off the end
    // and starts over at a. The current channel is never its own successor, even as the only
    // unread one.
    const Case cases[] = {
        {list, u"@c"_s, u"@e"_s},
        {list, u"@e"_s, u"@a"_s},  // wraps around
        {list, u"@a"_s, u"@c"_s},
        {list, u"@x"_s, u"@a"_s},           // not listed: from the start
        {list, {}, u"@a"_s},                // no current chat
        {{list[2]}, u"@c"_s, {}},           // only the current channel is unread
        {{list[1], list[3]}, u"@x"_s, {}},  // no channel with unread messages
        {{}, u"@c"_s, {}},
    };
    for (const Case& c : cases) {
        const auto next = nextUnreadChannel(c.entries, c.current);
        EXPECT_EQ(next ? next->key() : QString(), c.expected) << c.current.toStdString();
    }
}

}  // namespace
}  // namespace tarvo
