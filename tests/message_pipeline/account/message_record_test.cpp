/*
 * Checks how single message records and chat keys are read, apart from any stored document. Most
 * tests are tables: each row holds a JSON text or content type with the answers expected of it,
 * and a loop puts the row to the message_record functions, printing the row's input on failure.
 * The rows mix ordinary records with malformed ones, since the readers must answer for both
 * without throwing. The last tests pin the message id digest and the text form of ChatKey, which
 * tells chats from peers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/chat_key.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/encoding/json.h"
#include "tests/support/qt_printers.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

namespace keys = account_keys;

ordered_json json(const char* text) {
    return parseJson(QByteArray(text));
}

// Stored history is whatever the server sent: odd values read as nothing, never throw.
TEST(MessageRecord, LenientReadsOfOddRecords) {
    struct Case {
        const char* record;
        // nullopt means nothing usable was read, which differs from a value such as sequence 0.
        std::optional<QString> sender;
        std::optional<qint64> sequence;
    };
    // Types are not converted: the string "7" and the float 7.0 are no sequence, while -3 is. The
    // largest qint64, 9223372036854775807, still reads; 18446744073709551615 does not fit and
    // reads as nothing instead of wrapping to -1.
    const Case cases[] = {
        {R"({"sender_id":"alice","sequence":7})", u"alice"_s, 7},
        {R"({"sender_id":"","sequence":0})", u""_s, 0},
        {R"({"sender_id":null,"sequence":null})", std::nullopt, std::nullopt},
        {R"({"sender_id":5,"sequence":"7"})", std::nullopt, std::nullopt},
        {R"({"sequence":7.0})", std::nullopt, std::nullopt},
        {R"({"sequence":-3})", std::nullopt, -3},
        {R"({"sequence":9223372036854775807})", std::nullopt, 9223372036854775807LL},
        {R"({"sequence":18446744073709551615})", std::nullopt, std::nullopt},
        {R"([1,2])", std::nullopt, std::nullopt},
        {R"("text")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ordered_json record = json(c.record);
        EXPECT_EQ(message_record::optionalText(record, keys::kSenderId), c.sender) << c.record;
        // text() folds a missing or mistyped value into QString(), so callers who must tell the
        // two apart need optionalText().
        EXPECT_EQ(message_record::text(record, keys::kSenderId), c.sender.value_or(QString())) << c.record;
        // An empty optional equals no string, so records without a readable sender expect false
        // here. The std::string overload below must agree with the QString one.
        EXPECT_EQ(message_record::hasText(record, keys::kSenderId, u"alice"_s), c.sender == u"alice"_s) << c.record;
        EXPECT_EQ(message_record::hasText(record, keys::kSenderId, std::string("alice")), c.sender == u"alice"_s)
            << c.record;
        EXPECT_EQ(message_record::sequence(record), c.sequence) << c.record;
    }
}

TEST(MessageRecord, VisibilityAndTransforms) {
    struct Case {
        const char* record;
        bool visibleToAlice;
        bool padSealed;
    };
    // The two answers are independent: bob's message to carol is hidden from alice, yet its
    // transform is still reported. A transform counts at any place in the list, as in the row
    // where it comes second, but only as the string id of an object inside an array; a bare
    // string, an id in an array or a lone object gives false.
    const Case cases[] = {
        {R"({"sender_id":"alice","recipient_id":"bob"})", true, false},
        {R"({"sender_id":"bob","recipient_id":"alice","content":{"transforms":[{"id":"tarvo-otp"}]}})", true, true},
        {R"({"sender_id":"bob","recipient_id":"carol","content":{"transforms":[{"id":"tarvo-otp"}]}})", false, true},
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","chat_type":"group","sender_id":"bob",
             "recipient_id":"community:0123456789abcdef0123456789abcdef"})",
         true, false},
        // A community message names its own chat as recipient, else it is someone else's.
        {R"({"chat_id":"0123456789abcdef0123456789abcdef","chat_type":"group","sender_id":"bob",
             "recipient_id":"community:ffffffffffffffffffffffffffffffff"})",
         false, false},
        {R"({"sender_id":"alice","content":{"transforms":[{"id":"vex-dh-p256"},{"id":"tarvo-otp"}]}})", true, true},
        {R"({"sender_id":"alice","content":{"transforms":{"id":"tarvo-otp"}}})", true, false},
        {R"({"sender_id":"alice","content":{"transforms":[{"id":["tarvo-otp"]},"tarvo-otp"]}})", true, false},
        {R"({"sender_id":"alice","content":"tarvo-otp"})", true, false},
    };
    for (const auto& c : cases) {
        const ordered_json record = json(c.record);
        EXPECT_EQ(message_record::isVisibleTo(record, u"alice"_s), c.visibleToAlice) << c.record;
        EXPECT_EQ(message_record::hasTransform(record, "tarvo-otp"), c.padSealed) << c.record;
    }
}

TEST(MessageRecord, TextContentTypes) {
    struct Case {
        QString contentType;
        bool text;
    };
    // Case, surrounding spaces and parameters after the semicolon are ignored, so " Text/Markdown
    // ;variant=GFM" is text. The rest must match whole: "text/plainer" merely begins like a text
    // type, and "text/html" is refused although it is in the text family.
    const Case cases[] = {
        {u"text/plain"_s, true},
        {u"text/plain; charset=utf-8"_s, true},
        {u" Text/Markdown ;variant=GFM"_s, true},
        {u"text/html"_s, false},
        {u"text/plainer"_s, false},
        {u"application/vnd.tarvo.file+json"_s, false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_record::isTextContentType(c.contentType), c.text) << c.contentType.toStdString();
}

// The é makes the encoding count: in UTF-8 it is two bytes, C3 A9, and another encoding would give
// another digest. The zero byte between the parts keeps pairs such as "ab" + "c" and "a" + "bc"
// apart.
TEST(MessageRecord, MessageIdIsTheServersDigest) {
    // SHA-256 hex of "alice", U+0000 and the client message id in UTF-8.
    EXPECT_EQ(message_record::messageId(u"alice"_s, u"cmid-é"_s),
              u"59f20490d67f79213922119fe0151fc92f502d7f592a4de8060c97fecb76bf61"_s);
}

TEST(ChatKey, BuildsAndReadsTheAtPrefix) {
    const QString chat = u"0123456789abcdef0123456789abcdef"_s;
    EXPECT_EQ(ChatKey::forChat(chat).text(), u"@"_s + chat);
    // A chat id takes precedence and the peer is then ignored; the peer's name becomes the key
    // only when there is no chat id.
    EXPECT_EQ(ChatKey::of(chat, u"bob"_s), ChatKey::forChat(chat));
    EXPECT_EQ(ChatKey::of(QString(), u"bob"_s).text(), u"bob"_s);

    // Reading back strips the "@", so chatId() returns the bare id. A key without the prefix is a
    // peer, and its chatId() is empty rather than the peer's name.
    const ChatKey stored = ChatKey::fromText(u"@"_s + chat);
    EXPECT_TRUE(stored.isChat());
    EXPECT_EQ(stored.chatId(), chat);
    const ChatKey peer = ChatKey::fromText(u"bob"_s);
    EXPECT_FALSE(peer.isChat());
    EXPECT_EQ(peer.chatId(), QString());
    // A default key is empty and does not count as a chat, so isChat() being false does not by
    // itself prove that there is a peer.
    EXPECT_TRUE(ChatKey().isEmpty());
    EXPECT_FALSE(ChatKey().isChat());
}

}  // namespace
}  // namespace tarvo
