#include "message_pipeline/account/account_document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

namespace tarvo {
namespace {

ordered_json json(const char* text) {
    return parseJson(QByteArray(text));
}

ordered_json record(const char* id, qint64 sequence, bool metadataOnly = false, const char* body = "x") {
    ordered_json r = ordered_json::object();
    r["id"] = id;
    r["sequence"] = sequence;
    r["content"] = ordered_json::object({{"body", body}});
    if (metadataOnly) r["metadata_only"] = true;
    return r;
}

QStringList ids(const AccountDocument& document) {
    QStringList out;
    for (qsizetype i = 0; i < document.messageCount(); ++i)
        out.append(fromStd(document.message(i).at("id").get<std::string>()));
    return out;
}

TEST(AccountDocument, TextEqualsTheCompactDumpAndKeepsStoredOrder) {
    AccountDocument fresh;
    EXPECT_EQ(fresh.toBytes(), QByteArray(R"({"version":1,"cursor":0,"outbox":[],"messages":[]})"));

    const QByteArray stored =
        R"({"user_id":"a","modules":{"z":{"k":"\u00e4"},"a":[]},"extra":[1,{"b":2}],"messages":[{"id":"m","sequence":1}],)"
        R"("cursor":1,"version":1,"outbox":[{"sender_id":"a"}],"attachment_uploads":{"f":{"id":"f"}}})";
    auto document = AccountDocument::fromJson(parseJson(stored));
    EXPECT_EQ(document.toBytes(), jsonBytes(parseJson(stored)));
    EXPECT_EQ(document.toBytes(), jsonBytes(document.toJson()));

    document.setModule(u"a"_s, json(R"({"n":1})"));
    document.setModule(u"new"_s, ordered_json::object());
    document.setCursor(5);
    EXPECT_EQ(document.toBytes(), jsonBytes(document.toJson()));
    EXPECT_EQ(jsonText(document.toJson()),
              uR"({"user_id":"a","modules":{"z":{"k":"ä"},"a":{"n":1},"new":{}},"extra":[1,{"b":2}],)"
              uR"("messages":[{"id":"m","sequence":1}],"cursor":5,"version":1,"outbox":[{"sender_id":"a"}],)"
              uR"("attachment_uploads":{"f":{"id":"f"}}})"_s);
}

TEST(AccountDocument, ACopyIsIndependent) {
    AccountDocument original;
    original.appendOutboxEntry(json(R"({"n":1})"));
    AccountDocument copy = original;
    copy.appendOutboxEntry(json(R"({"n":2})"));
    copy.setModule(u"m"_s, ordered_json::object());
    copy.setUpload(u"u"_s, ordered_json::object());
    copy.mergeMessages({record("a", 1)});
    EXPECT_EQ(original.outboxSize(), 1);
    EXPECT_EQ(original.module(u"m"_s), nullptr);
    EXPECT_TRUE(original.uploadIds().isEmpty());
    EXPECT_EQ(original.messageCount(), 0);
    EXPECT_EQ(copy.outboxSize(), 2);
    EXPECT_EQ(copy.uploadIds(), QStringList{u"u"_s});
}

// Readers keep indexes of message addresses across commits that leave the messages alone.
TEST(AccountDocument, SharesMessagesUntilTheMessagesChange) {
    AccountDocument original;
    original.mergeMessages({record("a", 1)});
    AccountDocument copy = original;
    copy.setModule(u"m"_s, ordered_json::object());
    copy.appendOutboxEntry(json(R"({"n":1})"));
    copy.setCursor(5);
    EXPECT_FALSE(copy.mergeMessages({record("a", 1)}));
    EXPECT_TRUE(copy.sharesMessages(original));
    EXPECT_EQ(&copy.message(0), &original.message(0));

    copy.mergeMessages({record("b", 2)});
    EXPECT_FALSE(copy.sharesMessages(original));
    EXPECT_FALSE(AccountDocument().sharesMessages(AccountDocument()));
}

TEST(AccountDocument, MergePrecedenceAndOrder) {
    AccountDocument document;
    EXPECT_TRUE(document.mergeMessages({record("c", 3), record("a", 1, true), record("b", 2)}));
    EXPECT_EQ(ids(document), (QStringList{u"a"_s, u"b"_s, u"c"_s}));

    // Same text, or a metadata-only record over a full one: nothing changes.
    EXPECT_FALSE(document.mergeMessages({record("b", 2), record("c", 3, true, "other")}));
    EXPECT_EQ(document.message(2).at("content").at("body"), "x");

    // A full record replaces a metadata-only one; a differing full one replaces too.
    EXPECT_TRUE(document.mergeMessages({record("a", 1, false, "full")}));
    EXPECT_EQ(document.message(0).at("content").at("body"), "full");
    EXPECT_FALSE(document.message(0).contains("metadata_only"));
    EXPECT_TRUE(document.mergeMessages({record("b", 2, false, "edited"), record("0", 0)}));
    EXPECT_EQ(ids(document), (QStringList{u"0"_s, u"a"_s, u"b"_s, u"c"_s}));

    // The same new id twice in one batch: the later record stands, in its place by sequence.
    EXPECT_TRUE(document.mergeMessages({record("e", 9), record("d", 5), record("e", 4, false, "later")}));
    EXPECT_EQ(ids(document), (QStringList{u"0"_s, u"a"_s, u"b"_s, u"c"_s, u"e"_s, u"d"_s}));
    EXPECT_EQ(document.message(4).at("content").at("body"), "later");
    EXPECT_EQ(document.toBytes(), jsonBytes(document.toJson()));
}

// Older history lands between stored records; a record replaced with another
// sequence moves to its new place.
TEST(AccountDocument, OlderRecordsMergeIntoTheStoredOrder) {
    AccountDocument document;
    document.mergeMessages({record("a", 1), record("c", 3), record("e", 5), record("g", 7)});
    EXPECT_TRUE(document.mergeMessages({record("f", 6), record("b", 2), record("d", 4), record("h", 8)}));
    EXPECT_EQ(ids(document), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s}));
    EXPECT_TRUE(document.mergeMessages({record("b", 9, false, "moved"), record("z", 0)}));
    EXPECT_EQ(ids(document), (QStringList{u"z"_s, u"a"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s, u"b"_s}));
}

// Pages of newer records are appended without indexing every stored id
// again; what comes out is what any merge makes: over many pages, when a
// stored id comes again, and over a stored list out of order.
TEST(AccountDocument, NewerPagesAppendAsAnyMergeWould) {
    AccountDocument document;
    QStringList expected;
    for (int page = 0; page < 20; ++page) {
        const std::string first = "p" + std::to_string(page) + "a";
        const std::string second = "p" + std::to_string(page) + "b";
        EXPECT_TRUE(
            document.mergeMessages({record(second.c_str(), 2 * page + 2), record(first.c_str(), 2 * page + 1)}));
        expected << QString::fromStdString(first) << QString::fromStdString(second);
    }
    EXPECT_EQ(ids(document), expected);
    // Ids from the first and the last appended pages are known: the same text changes nothing.
    EXPECT_FALSE(document.mergeMessages({record("p0a", 1)}));
    EXPECT_FALSE(document.mergeMessages({record("p19b", 40)}));
    EXPECT_EQ(document.messageCount(), 40);

    // A stored id again, newer than everything: it moves and is not added twice.
    EXPECT_TRUE(document.mergeMessages({record("n", 101), record("p0a", 100, false, "moved")}));
    expected.removeFirst();
    expected << u"p0a"_s << u"n"_s;
    EXPECT_TRUE(document.mergeMessages({record("q", 102)}));
    expected << u"q"_s;
    EXPECT_EQ(ids(document), expected);
    EXPECT_EQ(document.toBytes(), jsonBytes(document.toJson()));

    // Over a stored list out of order, a newer page orders everything, as before.
    AccountDocument loaded =
        AccountDocument::fromText(R"({"messages":[{"id":"b","sequence":2},{"id":"a","sequence":1}]})");
    EXPECT_TRUE(loaded.mergeMessages({record("c", 3)}));
    EXPECT_EQ(ids(loaded), (QStringList{u"a"_s, u"b"_s, u"c"_s}));
}

TEST(AccountDocument, MergeRefusesRecordsWithoutIdOrIntegerSequence) {
    const char* invalid[] = {R"({"sequence":1})",
                             R"({"id":1,"sequence":1})",
                             R"({"id":"a"})",
                             R"({"id":"a","sequence":1.0})",
                             R"({"id":"a","sequence":"1"})",
                             R"([])"};
    for (const char* text : invalid) {
        AccountDocument document;
        try {
            document.mergeMessages({record("ok", 1), json(text)});
            ADD_FAILURE() << text;
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), u"Invalid message"_s);
        }
        EXPECT_EQ(document.messageCount(), 0) << text;
    }
}

AccountDocument fromText(const QByteArray& text) {
    return AccountDocument::fromText(std::string_view(text.constData(), std::size_t(text.size())));
}

// A stored text split without parsing its records reads as its parse: white
// space, escapes, repeated keys (the last one counts, at the first one's
// place) and values of unexpected types included.
TEST(AccountDocument, TextReadsAsItsParse) {
    const QByteArray stored = QByteArray(
        " {\"version\":1, \"cursor\" : 2,\"messages\" : [ {\"id\":\"x\", \"sequence\": 1, \"id\" : \"\\u0061\"} ,\n"
        "  {\"id\":\"b\",\"sequence\":2,\"content\":{\"t\":\"\\u00e4\\ud83d\\ude00\\/\",\"n\":[1.5e2,-0]}}, 5, [] ],"
        "\"outbox\":[{\"n\":1}],\"modules\":{\"m\":{\"k\":true},\"m\":{\"k\":false}},\"user_id\":\"a\",\"cursor\":3}"
        "\n");
    const ordered_json parsed = parseJson(stored);
    const AccountDocument document = fromText(stored);
    EXPECT_EQ(document.toJson(), parsed);
    EXPECT_EQ(parseJson(document.toBytes()), parsed);
    EXPECT_EQ(document.cursor(), 3);
    ASSERT_EQ(document.messageCount(), 4);
    for (qsizetype i = 0; i < document.messageCount(); ++i) EXPECT_EQ(document.message(i), parsed["messages"][i]);
    EXPECT_EQ(&document.message(1), &document.message(1));  // parsed once, kept for its readers
    EXPECT_EQ(*document.module(u"m"_s), json(R"({"k":false})"));
    EXPECT_TRUE(document.isAcceptable(u"a"_s));
    EXPECT_FALSE(document.isAcceptable(u"b"_s));
}

// Merging reads the ids and sequences found while splitting, escaped or
// not, and a record equal to a stored one changes nothing however the
// stored text was written.
TEST(AccountDocument, MergeKnowsRecordsOfAStoredText) {
    AccountDocument document = fromText(QByteArray(R"({"version":1,"cursor":0,"outbox":[],"messages":[)"
                                                   R"({"id":"\u0061", "sequence":1,"content":{"body":"x"}},)"
                                                   R"({"id":"b","sequence":3,"content":{"body":"x"}}]})"));
    EXPECT_FALSE(document.mergeMessages({record("a", 1), record("b", 3, true)}));
    EXPECT_TRUE(document.mergeMessages({record("c", 2), record("a", 1, false, "y")}));
    EXPECT_EQ(ids(document), (QStringList{u"a"_s, u"c"_s, u"b"_s}));
    EXPECT_EQ(document.message(0).at("content").at("body"), "y");
}

// A damaged record fails the whole text when it is read, never later when
// a reader first asks for that record.
TEST(AccountDocument, DamagedTextFailsWhenRead) {
    const QByteArray good = R"({"version":1,"cursor":0,"outbox":[],"messages":[{"id":"a","sequence":1,"body":"ok"}]})";
    EXPECT_NO_THROW(fromText(good));
    struct Case {
        const char* name;
        QByteArray from;
        QByteArray to;
    };
    const Case cases[] = {
        {"invalid UTF-8", "ok", "o\xC3"},          {"lone surrogate escape", "ok", "\\udc00"},
        {"NUL byte", "ok", QByteArray("o\0k", 3)}, {"number too large", "1,", "1e999,"},
        {"cut record", "\"ok\"}", "\"ok\""},       {"text after the document", "]}", "]}x"},
    };
    for (const Case& c : cases) {
        QByteArray damaged = good;
        damaged.replace(c.from, c.to);
        EXPECT_THROW(fromText(damaged), FormatError) << c.name;
    }
    EXPECT_THROW(fromText("[1]"), TypeError);
    EXPECT_THROW(fromText("[1"), FormatError);
}

TEST(AccountDocument, WrongTypesFailCleanly) {
    auto document = AccountDocument::fromJson(
        json(R"({"version":1,"cursor":0,"outbox":[],"messages":[],"modules":[],"attachment_uploads":"x"})"));
    EXPECT_THROW(document.module(u"m"_s), TypeError);
    EXPECT_THROW(document.setModule(u"m"_s, ordered_json::object()), TypeError);
    EXPECT_THROW(document.uploadIds(), TypeError);
    EXPECT_THROW(document.setUpload(u"u"_s, ordered_json::object()), TypeError);
    auto messages = AccountDocument::fromJson(json(R"({"version":1,"cursor":0,"outbox":[],"messages":[5]})"));
    EXPECT_THROW(messages.mergeMessages({record("a", 1)}), StateError);
}

}  // namespace
}  // namespace tarvo
