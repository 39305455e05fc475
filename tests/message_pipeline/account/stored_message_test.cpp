/*
 * Compares reads made through a StoredMessage with the same reads made on an ordered_json parse of
 * the same text, so the parse serves as the reference answer. A table of texts goes through
 * expectSameReads row by row, and isPlain() is then checked against the flag stored in the row.
 * The second test has eight threads ask one message for its parse and checks that they all receive
 * the address of one object.
 */
#include "message_pipeline/account/stored_message.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/encoding/json.h"

using nlohmann::ordered_json;

namespace tarvo {
namespace {

namespace keys = account_keys;

// Each split read of the stored text says what the same read of its parse
// says; plain says whether the split fields could say it without the parse.
void expectSameReads(const std::string& text, bool canonical = false) {
    SCOPED_TRACE(text);
    const StoredMessage stored(text, canonical);
    // Throws on malformed text, so each row has to be valid JSON. A repeated key keeps its last
    // value: for {"sequence":1,"sequence":2} the reference sequence is 2.
    const ordered_json parsed = ordered_json::parse(text);
    for (const char* key :
         {keys::kId, keys::kSenderId, keys::kRecipientId, keys::kChatId, keys::kChatType, keys::kClientMessageId}) {
        EXPECT_EQ(message_record::optionalText(stored, key), message_record::optionalText(parsed, key)) << key;
    }
    EXPECT_EQ(message_record::sequence(stored), message_record::sequence(parsed));
    // Reading a const json by key needs an object that holds that key, so both are tested first.
    // The array, string and null rows end up with nullptr here.
    const auto* metadata =
        parsed.is_object() && parsed.contains(keys::kMetadataOnly) ? &parsed[keys::kMetadataOnly] : nullptr;
    // Only a JSON true counts as metadata only; the row with "metadata_only":1 expects false, as
    // does a row without the key.
    EXPECT_EQ(stored.isMetadataOnly(), metadata && metadata->is_boolean() && metadata->get<bool>());
    // No row has a transform with an empty id, so the empty name compares how both sides treat
    // entries without one, such as {"version":1} or the bare 7.
    for (const char* transform : {"dh-p256", "tarvo-otp", ""}) {
        EXPECT_EQ(message_record::hasTransform(stored, transform), message_record::hasTransform(parsed, transform))
            << transform;
    }
    // The rows have alice both as recipient (m1) and as sender (m3), so the conversation key is
    // compared in both directions.
    const QString me = QStringLiteral("alice");
    EXPECT_EQ(message_record::conversationKey(stored, me), message_record::conversationKey(parsed, me));
    EXPECT_EQ(message_record::isCommunity(stored), message_record::isCommunity(parsed));
    EXPECT_EQ(message_record::isVisibleTo(stored, me), message_record::isVisibleTo(parsed, me));
    // Asked last, so the reads above run before this function has itself requested the parse from
    // stored.
    EXPECT_EQ(stored.json(), parsed);
}

TEST(StoredMessage, SplitReadsSayWhatTheParseSays) {
    const std::string chat = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string text;
        bool plain;
    };
    // The m3 row puts the id "tarvo-otp" inside a transform's metadata, where a search that
    // ignored nesting would take it for the id of a transform. In the m8 row, 18446744073709551615
    // is one less than 2 to the 64th and so too large for a signed 64-bit integer.
    const Case cases[] = {
        // The usual shapes: direct, community, sealed, metadata only.
        {R"({"id":"m1","sequence":7,"sender_id":"bob","recipient_id":"alice","content":{"body":"x"}})", true},
        {R"({"id":"m2","sequence":8,"sender_id":"bob","recipient_id":"community:)" + chat + R"(","chat_id":")" + chat +
             R"(","chat_type":"channel"})",
         true},
        {R"({"id":"m3","sequence":9,"sender_id":"alice","recipient_id":"bob","chat_id":null,)"
         R"("content":{"transforms":[{"id":"dh-p256","metadata":{"id":"tarvo-otp"}},{"version":1},7]}})",
         true},
        {R"({"id":"m4","sequence":1,"metadata_only":true,"content":{"transforms":[]}})", true},
        {R"({ "id" : "m5" , "sequence" : -0 , "metadata_only" : false , "chat_id" : "" })", true},
        // Numbers a parse does not take as a 64-bit sequence.
        {R"({"id":"m6","sequence":7.0})", true},
        {R"({"id":"m7","sequence":1e2})", true},
        {R"({"id":"m8","sequence":18446744073709551615})", true},
        {R"({"id":"m9","sequence":-9223372036854775808})", true},
        {R"({"id":"m10","sequence":"7"})", true},
        // A transform id written with an escape is still found.
        {R"({"content":{"transforms":[{"id":"dh\u002dp256"},{"id":"x","id":"tarvo-otp"}]}})", true},
        // Shapes the split leaves to the parse.
        {R"({"id":"m\u00e9","sender_id":"bob\\"})", false},
        {R"({"id":"a","id":"b","sequence":1})", false},
        {R"({"sequence":1,"sequence":2})", false},
        {R"({"sender_id":5,"recipient_id":"alice"})", false},
        {R"({"chat_id":{"x":1},"sender_id":"bob"})", false},
        {R"({"metadata_only":1})", false},
        {R"({"content":"sealed"})", false},
        {R"({"content":{"transforms":{"id":"dh-p256"}}})", false},
        {R"({"content":{"transforms":[{"id":"dh-p256"}],"transforms":[]}})", false},
        {R"({"content":{},"content":{"transforms":[{"id":"dh-p256"}]}})", false},
        {R"([{"id":"m1"}])", false},
        {R"("text")", false},
        {R"(null)", false},
    };
    for (const Case& c : cases) {
        expectSameReads(c.text);
        // A fresh message is built here, so isPlain() is answered by one whose json() has not been
        // called.
        EXPECT_EQ(StoredMessage(c.text, false).isPlain(), c.plain) << c.text;
    }
}

TEST(StoredMessage, TheParseIsMadeOnceAndKeptAtOneAddress) {
    const StoredMessage stored(R"({"id":"m1","sequence":7,"content":{"body":"x"}})", true);
    // Threads asking at once all get the one kept parse.
    std::atomic<const ordered_json*> seen[8] = {};
    std::vector<std::unique_ptr<QThread>> threads;
    for (auto& slot : seen) {
        // Each thread writes only its own slot, which starts as null, so a thread that never ran
        // would fail the comparison below. The references stay valid because the threads are
        // waited for before the test returns.
        threads.emplace_back(QThread::create([&stored, &slot] { slot = &stored.json(); }));
        threads.back()->start();
    }
    // Waiting comes before the slots are read and before the QThread objects are destroyed, since
    // destroying a running QThread is a fatal error.
    for (auto& thread : threads) thread->wait();
    for (const auto& slot : seen) EXPECT_EQ(slot.load(), &stored.json());
    // The copy is compared by value, whereas the kept parse was compared by address.
    EXPECT_EQ(stored.copyJson(), stored.json());
    EXPECT_EQ(stored.json()["content"]["body"], "x");
}

}  // namespace
}  // namespace tarvo
