/*
 * Grows a stored history step by step and, after each step, compares what the directory kept
 * across commits with answers worked out afresh. messageIn, pageOf and storedHistory build the
 * input, import and editModule commit it through the client, and walk, plainEdges and a newly
 * built directory give the expected side. The entries of kSteps run in order on one fixture, so
 * each starts from what the earlier ones left. The whole run is done twice, once from an ordered
 * document and once from one with two messages swapped.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tests/support/async.h"
#include "tests/tarvo_messenger/directory/directory_fixture.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo::test {
namespace {

// The directory keeps each chat's stored messages and each chat's counts
// across commits, changing only what a merge touched. Whatever way the
// history grows, they must read as a plain walk over the whole document: the
// chat's messages, the edges the conversation pane hands its timeline, and
// the chat list a fresh directory builds.

const QString kLegacy = u"dave"_s;

// A message of conversation "A", "B", "C", "G" (a group) or "dave" (no
// record); mine when sequence is a multiple of 3.
ordered_json messageIn(char chat, qint64 sequence, bool metadataOnly = false) {
    const bool mine = sequence % 3 == 0;
    ordered_json m;
    if (chat == 'G') {
        m = message(sequence, mine ? kMe : "erin", toStd(u"community:"_s + chatId('G')).c_str(), chatId('G'), "group");
    } else if (chat == 'D') {
        m = message(sequence, mine ? kMe : "dave", mine ? "dave" : kMe);
    } else {
        const char* peer = chat == 'A' ? "bob" : chat == 'B' ? "carol" : "frank";
        m = message(sequence, mine ? kMe : peer, mine ? peer : kMe, chatId(chat));
    }
    if (metadataOnly) {
        m.erase("content");
        m["metadata_only"] = true;
    } else {
        m["content"] = {{"body", "s" + std::to_string(sequence)}};
    }
    return m;
}

QString keyOf(char chat) {
    return chat == 'D' ? kLegacy : chatKeyOf(chat);
}

// The starting module state. "C" has no read mark, and "dave" has a mark but no chat record. The
// group's join at 400 falls inside the page 7 to 907 that a later step imports: 7 to 307 lie below
// it, 407 to 907 above.
const char* const kModule = R"({
  "chats": {
    "<A>": {"id": "<A>", "mode": "cloud", "creator_id": "me", "peer_id": "bob"},
    "<B>": {"id": "<B>", "mode": "dh", "creator_id": "carol", "peer_id": "me"},
    "<C>": {"id": "<C>", "mode": "cloud", "creator_id": "me", "peer_id": "frank"},
    "<G>": {"id": "<G>", "type": "group", "mode": "cloud", "viewer_role": "member", "viewer_joined_sequence": 400}
  },
  "read": {"@<A>": 6000, "@<B>": 2500, "@<G>": 9000, "dave": 100}
})";

const char kChats[] = {'A', 'B', 'C', 'G', 'D'};

// 1,500 stored messages every 10 sequences, spread over the five
// conversations; chat "C" holds only metadata.
std::vector<ordered_json> storedHistory() {
    std::vector<ordered_json> messages;
    for (qint64 i = 1; i <= 1500; ++i) {
        // The chats take turns as C, D, B, G, A, and each gets 300 messages 50 apart: i = 1 gives
        // 7 % 5 = 2, so "C" owns 10, 60, 110 and so on, while "A" owns 50, 100, up to 15000.
        const char chat = kChats[(i * 7) % 5];
        messages.push_back(messageIn(chat, 10 * i, chat == 'C'));
    }
    return messages;
}

std::vector<ordered_json> pageOf(char chat, qint64 first, qint64 last, qint64 step, bool metadataOnly = false) {
    std::vector<ordered_json> page;
    for (qint64 s = first; s <= last; s += step) page.push_back(messageIn(chat, s, metadataOnly));
    return page;
}

// Goes through the client, not the directory, so the directory has to pick up the commit by
// itself. Waiting here lets the next check see the finished merge.
void import(DirectoryFixture& f, char chat, std::vector<ordered_json> page) {
    await(f.client.importHistory(keyOf(chat), std::move(page)));
}

void editModule(DirectoryFixture& f, const std::function<void(ordered_json&)>& edit) {
    ordered_json module = f.directory.state();
    edit(module);
    await(f.client.saveModuleState(u"directory-v1"_s, module));
}

// The stored messages of key, walked plainly in stored order.
std::vector<const StoredMessage*> walk(DirectoryFixture& f, const QString& key) {
    std::vector<const StoredMessage*> found;
    const AccountDocument& document = f.client.document();
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        if (conversationKey(document.storedMessage(i), f.client.userId()) == key) {
            found.push_back(&document.storedMessage(i));
        }
    }
    return found;
}

// The texts the pane must hand on: above the deletion mark, the 5 before the
// first unread one, the 31 from it, and the newest 100, in stored order.
std::vector<std::string> plainEdges(DirectoryFixture& f, const QString& key, std::optional<qint64> unreadAfter) {
    std::vector<const StoredMessage*> chat;
    for (const StoredMessage* message : walk(f, key)) {
        if (message->sequence().value_or(-1) > f.directory.deletedThrough(key)) chat.push_back(message);
    }
    // Signed, because both lower bounds can go below zero: with 3 messages, size - 100 is -97 and
    // all of them are kept.
    const qsizetype size = qsizetype(chat.size());
    // Staying at size means nothing is unread; the window then covers the last 5, which the newest
    // 100 already include.
    qsizetype firstUnread = size;
    for (qsizetype i = 0; i < size && unreadAfter; ++i) {
        if (*chat[std::size_t(i)]->sequence() > *unreadAfter) {
            firstUnread = i;
            break;
        }
    }
    std::vector<std::string> kept;
    for (qsizetype i = 0; i < size; ++i) {
        // In the starting document, chat "A" with unreadAfter 2500 has its first unread message,
        // 2550, at index 50 of 300. Indexes 45 to 80 (2300 to 4050) and 200 to 299 are kept. The
        // two ranges may overlap, and a message in both is added once.
        const bool nearUnread = i >= firstUnread - TimelineController::kFirstPageLimit &&
                                i < firstUnread + TimelineController::kPageLimit + 1;
        if (nearUnread || i >= size - 100) kept.push_back(chat[std::size_t(i)]->text());
    }
    return kept;
}

std::vector<std::string> texts(const std::vector<ordered_json>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(dumpJson(m));
    return out;
}

QStringList rows(const QList<ChatEntry>& entries) {
    QStringList out;
    for (const ChatEntry& e : entries) {
        out.append(u"%1 %2/%3%4"_s.arg(e.key()).arg(e.lastSequence).arg(e.unread).arg(e.pending ? u" +"_s : QString()));
    }
    return out;
}

void expectAsPlainWalk(DirectoryFixture& f) {
    for (const char chat : kChats) {
        const QString chatKey = keyOf(chat);
        SCOPED_TRACE(chatKey.toStdString());
        // Null means the directory has no index to offer, as with an out-of-order history, and the
        // pane and the chat list are still compared. Otherwise both vectors hold addresses, so
        // EXPECT_EQ asks for the very same stored messages in the same order, not for equal
        // copies.
        const std::vector<const StoredMessage*>* indexed = f.directory.storedMessages(chatKey);
        if (indexed) {
            EXPECT_EQ(*indexed, walk(f, chatKey));
        }
        // The cases place the unread window differently. In the starting document 2500 lies well
        // before the newest 100, 14000 falls inside them (for "A" the first unread is 14050, index
        // 280), and 0 puts it at the very start.
        for (const std::optional<qint64> unreadAfter : {std::optional<qint64>(), std::optional<qint64>(2500),
                                                        std::optional<qint64>(14000), std::optional<qint64>(0)}) {
            EXPECT_EQ(
                texts(ConversationPane::chatMessages(f.client, f.directory, ChatKey::fromText(chatKey), unreadAfter)),
                plainEdges(f, chatKey, unreadAfter))
                << unreadAfter.value_or(-1);
        }
    }
    // Built from the same client only now, so it holds nothing from earlier commits and its list
    // shows what the kept counts must equal.
    TestDirectory fresh(f.client, f.transport);
    EXPECT_EQ(rows(*f.directory.chats()), rows(*fresh.chats()));
}

struct Step {
    const char* name;
    std::function<void(DirectoryFixture&)> apply;
};

// Order matters. The first page adds 120 messages after 15000, so the newest 100 of "A" all come
// from it; the second puts 41 messages between those of "B", 5 before 30, 55 before 80 and so on.
// Later entries take back the deletion and a read mark set by earlier ones, and move the record of
// 15001 twice.
const std::vector<Step> kSteps = {
    {"a newer page of one chat", [](auto& f) { import(f, 'A', pageOf('A', 15001, 15120, 1)); }},
    {"an older page between stored messages", [](auto& f) { import(f, 'B', pageOf('B', 5, 2005, 50)); }},
    {"full records replace metadata-only ones",
     [](auto& f) {
         // Picks the stored sequences of "C" that are multiples of 40, which are 160, 360, 560 and
         // so on, and sends them again with content.
         std::vector<ordered_json> page;
         for (const auto& m : storedHistory()) {
             // Messages of "dave" are built without a chat id, and operator[] on a const json
             // object must not be given a missing key, so contains comes first.
             if (m.contains("chat_id") && m["chat_id"] == toStd(chatId('C')) && m["sequence"].get<qint64>() % 40 == 0) {
                 page.push_back(messageIn('C', m["sequence"].get<qint64>()));
             }
         }
         import(f, 'C', page);
     }},
    {"metadata for stored full records changes nothing",
     [](auto& f) { import(f, 'C', pageOf('C', 40, 4000, 40, true)); }},
    {"a deletion mark",
     [](auto& f) {
         // 7000 lies inside "A": the page of the next step, 6003 to 8003, has 10 messages below
         // the mark and 11 above it.
         editModule(f, [](ordered_json& m) { m["deletions"] = json(R"({"@<A>": {"revision": 1, "through": 7000}})"); });
     }},
    {"an older page across the deletion mark", [](auto& f) { import(f, 'A', pageOf('A', 6003, 8003, 100)); }},
    {"a group's page older than the join", [](auto& f) { import(f, 'G', pageOf('G', 7, 907, 100)); }},
    {"read marks move",
     [](auto& f) {
         editModule(f, [](ordered_json& m) {
             m["read"]["@" + toStd(chatId('B'))] = 9000;
             m["read"]["dave"] = 12000;
         });
     }},
    {"only pins and archive marks change",
     [](auto& f) {
         editModule(f, [](ordered_json& m) {
             m["pinned"]["@" + toStd(chatId('C'))] = true;
             m["archived"]["@" + toStd(chatId('A'))] = true;
         });
     }},
    {"sealed messages marked unread",
     [](auto& f) {
         editModule(f, [](ordered_json& m) {
             m["unread_crypto"]["@" + toStd(chatId('B'))] = {{"1510", true}, {"1570", true}};
         });
     }},
    {"the viewer leaves the group and a chat record goes",
     [](auto& f) {
         editModule(f, [](ordered_json& m) {
             m["chats"][toStd(chatId('G'))]["viewer_role"] = "";
             m["chats"].erase(toStd(chatId('C')));
         });
     }},
    {"the deletion goes, a read mark goes and the group is joined again",
     [](auto& f) {
         editModule(f, [](ordered_json& m) {
             m.erase("deletions");
             m["read"].erase("dave");
             m["chats"][toStd(chatId('G'))]["viewer_role"] = "member";
             m["chats"][toStd(chatId('G'))]["viewer_joined_sequence"] = 8000;
         });
     }},
    {"several chats one after another",
     [](auto& f) {
         import(f, 'D', pageOf('D', 11, 14011, 500));
         import(f, 'G', pageOf('G', 15201, 15230, 1));
         import(f, 'B', pageOf('B', 13, 213, 20));
     }},
    {"a record moves to another sequence",
     [](auto& f) {
         // The record stays as made for 15001 except for its sequence, so it has to leave the
         // newest part of "A" and go to the front.
         ordered_json moved = messageIn('A', 15001);
         moved["sequence"] = 1;
         import(f, 'A', {moved});
     }},
    {"a sequence met twice in one chat",
     [](auto& f) {
         ordered_json twin = messageIn('A', 15050);
         twin["id"] = "twin";
         import(f, 'A', {twin});
         import(f, 'A', pageOf('A', 15121, 15125, 1));
         // A record moving onto a taken sequence keeps its place before the
         // ones stored after it.
         ordered_json moved = messageIn('A', 15001);
         // The record sent to 1 by the step before comes back, now onto 15050, which two records
         // already share.
         moved["sequence"] = 15050;
         import(f, 'A', {moved});
     }},
    {"newer and older in one page",
     [](auto& f) {
         // Eleven messages newer than all of "G" come before five older ones (9, 309, 609, 909,
         // 1209), so the page itself is not in order.
         std::vector<ordered_json> page = pageOf('G', 16000, 16010, 1);
         for (auto& m : pageOf('G', 9, 1209, 300)) page.push_back(m);
         import(f, 'G', page);
     }},
};

TEST(MergedHistory, ChatMessagesAndTheChatListReadAsAPlainWalk) {
    struct History {
        const char* name;
        std::vector<ordered_json> stored;
    };
    std::vector<ordered_json> outOfOrder = storedHistory();
    // Swaps 7010 of "C" and 7020 of "dave". Each chat on its own stays in order, yet the index is
    // expected to be absent even for "A", since it depends on the order of the whole document.
    std::swap(outOfOrder[700], outOfOrder[701]);
    const History histories[] = {{"stored in order", storedHistory()}, {"stored out of order", outOfOrder}};
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        DirectoryFixture f(document(json(kModule), history.stored));
        ASSERT_NO_FATAL_FAILURE(expectAsPlainWalk(f));
        EXPECT_EQ(f.directory.storedMessages(chatKeyOf('A')) != nullptr, history.stored == storedHistory());
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.name);
            step.apply(f);
            ASSERT_NO_FATAL_FAILURE(expectAsPlainWalk(f));
        }
        // Every merge leaves the list in order, so the index serves it.
        EXPECT_NE(f.directory.storedMessages(chatKeyOf('A')), nullptr);
    }
}

}  // namespace
}  // namespace tarvo::test
