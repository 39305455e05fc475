/*
 * Exercises the step that offers outgoing text to the server and lets a dialog decide what is
 * sent. The call posts the draft, reports busy around the request, checks a ready result, asks the
 * chooser and returns a draft, or nothing when the send should stop. The fixture scripts the
 * chooser and records previews, busy calls and request bodies. Further tests retry, cancel the
 * wait or destroy the owning object while the answer is pending.
 */
#include "tarvo_messenger/outgoing_processing.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTimer>
#include <deque>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tests/support/async.h"
#include "tests/support/fake_outgoing_preparation.h"
#include "tests/tarvo_messenger/dh/dh_fixture.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

const QString kChat = u"0123456789abcdef0123456789abcdef"_s;

// Turns a value into a finished task, so a scripted chooser fits where a dialog would be awaited.
// The value is taken by copy and lives in the coroutine frame.
template <typename T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

class PrepareOutgoingTest : public DhFixture {
protected:
    // Runs a preparation of "hello" whose dialog answers from choices.
    std::optional<MessageDraft> prepare(std::deque<std::optional<OutgoingChoice>> choices,
                                        Completion cancel = Completion()) {
        // Held by shared pointer so that copies of the chooser draw from one script, and an answer
        // used through one copy is gone for the others.
        auto scripted = std::make_shared<std::deque<std::optional<OutgoingChoice>>>(std::move(choices));
        OutgoingChooser choose = [this, scripted](OutgoingPreview preview) {
            previews.append(preview);
            std::optional<OutgoingChoice> choice;
            // With the script used up the chooser answers nullopt, the same as a dismissed dialog.
            if (!scripted->empty()) {
                choice = scripted->front();
                scripted->pop_front();
            }
            return ready(choice);
        };
        auto busy = [this](bool flag) { busyCalls.append(flag); };
        return await(prepareOutgoing(QPointer<QObject>(&context), *alice.transport, cancel, kChat, busy, draft,
                                     u"bob"_s, u"alice"_s, choose));
    }

    // Parsed as ordered_json to keep the keys in the order they were sent, which a plain json
    // object would sort.
    std::vector<ordered_json> bodies() const {
        std::vector<ordered_json> result;
        for (const auto& request : server.requestsTo("/api/v1/messages/prepare-outgoing")) {
            result.push_back(ordered_json::parse(request.body));
        }
        return result;
    }

    // Belongs to the fake server; the tests change its answers inside server.withLock.
    FakeOutgoingPreparation* preparation = &server.outgoingPreparation();
    QObject context;
    MessageDraft draft{utf8Bytes(u"hello"_s), u"text/plain; charset=utf-8"_s};
    QList<OutgoingPreview> previews;
    QList<bool> busyCalls;
};

TEST_F(PrepareOutgoingTest, RequestBodyKeepsItsKeyOrder) {
    ASSERT_TRUE(prepare({}));
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    const ordered_json& body = sent[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "message"}));
    keys.clear();
    for (const auto& [key, value] : body["message"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"sender_id", "recipient_id", "chat_id", "client_message_id", "content"}));
    // Comparing ordered_json objects takes key order into account, so this also pins the order
    // inside content. "aGVsbG8=" is base64 for "hello".
    EXPECT_EQ(body["message"]["content"],
              ordered_json::parse(
                  R"({"version":1,"content_type":"text/plain; charset=utf-8","body":"aGVsbG8=","transforms":[]})"));
    EXPECT_EQ(body["message"]["sender_id"], "alice");
    EXPECT_EQ(body["message"]["chat_id"], kChat.toStdString());
}

TEST_F(PrepareOutgoingTest, PassesUnchangedWithoutDialog) {
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    // The first row relies on the fake's initial answer, and the second switches the service off
    // for good, so it has to stay last.
    const std::vector<Case> cases{
        {"not_required", [] {}},
        {"404", [this] { server.withLock([this] { preparation->setOffered(false); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        previews.clear();
        busyCalls.clear();
        const auto result = prepare({});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->bytes(), draft.bytes());
        EXPECT_TRUE(previews.isEmpty());
        // Busy is raised and cleared once each, also when the endpoint answers 404.
        EXPECT_EQ(busyCalls, (QList<bool>{true, false}));
    }
}

TEST_F(PrepareOutgoingTest, ReadyResultsAreCheckedBeforeTheyAreOffered) {
    const auto body64 = [](const QByteArray& bytes) { return bytes.toBase64().toStdString(); };
    const ordered_json valid{{"version", 1},
                             {"transforms", ordered_json::array()},
                             {"content_type", "text/markdown"},
                             {"body", body64("*hi*")}};
    struct Case {
        const char* name;
        ordered_json result;
        bool offered;
    };
    // Copies the valid result and replaces one key, so a rejected row can fail for that key alone.
    auto with = [&](const char* key, ordered_json value) {
        ordered_json result = valid;
        result[key] = std::move(value);
        return result;
    };
    ordered_json noTransforms = valid;
    noTransforms.erase("transforms");
    // The size limit applies to the decoded bytes: 65536 bytes pass although their base64 is 87384
    // characters long, and one byte more is refused.
    const std::vector<Case> cases{
        {"valid markdown", valid, true},
        {"transforms absent", noTransforms, true},
        {"plain with charset", with("content_type", "text/plain; charset=utf-8"), true},
        {"exactly 65536 bytes", with("body", body64(QByteArray(65536, 'a'))), true},
        {"65537 bytes", with("body", body64(QByteArray(65537, 'a'))), false},
        {"version 2", with("version", 2), false},
        {"a transform", with("transforms", ordered_json::array({{{"id", "x"}}})), false},
        {"no blank after semicolon", with("content_type", "text/plain;charset=utf-8"), false},
        {"upper case", with("content_type", "Text/Plain"), false},
        {"bad base64", with("body", "!!"), false},
        {"malformed utf-8", with("body", body64(QByteArray("\xff\xfe"))), false},
        {"not an object", ordered_json("x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.withLock([&] {
            preparation->setAnswer(
                {{"status", "ready"}, {"processing_id", std::string(64, 'b')}, {"result", c.result}});
        });
        previews.clear();
        // Edit returns no draft whether or not the result was usable, so each row ends after a
        // single preview.
        const auto result = prepare({OutgoingChoice::Edit});
        EXPECT_FALSE(result);
        ASSERT_EQ(previews.size(), 1);
        EXPECT_EQ(previews[0].originalText, u"hello"_s);
        // A rejected result does not suppress the dialog; it appears with the original text and no
        // result.
        EXPECT_EQ(previews[0].resultText.has_value(), c.offered);
        // The id sent is the same well-formed one in each row, so an empty id here comes from the
        // rejected result.
        EXPECT_EQ(previews[0].processingId.isEmpty(), !c.offered);
    }
}

TEST_F(PrepareOutgoingTest, TooLargeAndInvalidFailWithTheirTexts) {
    // One byte over the limit and otherwise acceptable, so size is the reason reported.
    const ordered_json big{
        {"version", 1}, {"content_type", "text/plain"}, {"body", QByteArray(65537, 'a').toBase64().toStdString()}};
    try {
        (void)processedDraft(big);
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Too large");
    }
    try {
        (void)processedDraft({{"version", 2}});
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Invalid processed content");
    }
}

TEST_F(PrepareOutgoingTest, ChoicesDecideWhatIsSent) {
    server.withLock([this] { preparation->setReady("processed", "text/plain"); });
    const auto result = prepare({OutgoingChoice::Result});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes(), QByteArray("processed"));
    EXPECT_EQ(result->contentType(), u"text/plain"_s);
    // The ready answer stays in place for all three calls. Original returns the draft's own bytes,
    // and a dismissed dialog returns no draft.
    EXPECT_EQ(prepare({OutgoingChoice::Original})->bytes(), QByteArray("hello"));
    EXPECT_FALSE(prepare({std::nullopt}));
}

// The id must be lower case: 64 times 'A' is dropped, while 64 times 'b' is kept in the test
// above. The result itself is still offered and can be chosen.
TEST_F(PrepareOutgoingTest, UpperCaseProcessingIdIsNotReportable) {
    server.withLock([this] { preparation->setReady("processed", "text/plain", std::string(64, 'A')); });
    ASSERT_TRUE(prepare({OutgoingChoice::Result}));
    ASSERT_EQ(previews.size(), 1);
    EXPECT_TRUE(previews[0].resultText.has_value());
    EXPECT_TRUE(previews[0].processingId.isEmpty());
}

TEST_F(PrepareOutgoingTest, RetryKeepsTheRequestIdOnlyAfterAFailure) {
    // The scripted error serves the first request only; the later ones get the queued status set
    // below.
    server.script("POST", "/api/v1/messages/prepare-outgoing", FakeResponse::error(500, "boom"));
    server.withLock([this] { preparation->setAnswer({{"status", "queued"}}); });
    // failure → retry (same id) → other status → retry (new id) → original
    const auto result = prepare({OutgoingChoice::Retry, OutgoingChoice::Retry, OutgoingChoice::Original});
    ASSERT_TRUE(result);
    const auto sent = bodies();
    ASSERT_EQ(sent.size(), 3u);
    // The first request failed, so its retry repeats the id. The second got an answer, though an
    // unusable one, so the next retry is a new request with a new id.
    EXPECT_EQ(sent[0]["request_id"], sent[1]["request_id"]);
    EXPECT_NE(sent[1]["request_id"], sent[2]["request_id"]);
    // The client message id stays the same over all attempts, because they concern one message.
    for (const auto& body : sent)
        EXPECT_EQ(body["message"]["client_message_id"], sent[0]["message"]["client_message_id"]);
    ASSERT_EQ(previews.size(), 3);
    for (const auto& preview : previews) EXPECT_FALSE(preview.resultText);
    // Busy is lowered before each dialog and raised again by each retry.
    EXPECT_EQ(busyCalls, (QList<bool>{true, false, true, false, true, false}));
}

TEST_F(PrepareOutgoingTest, CancelEndsTheWaitWithoutDialog) {
    server.withLock([this] { preparation->setDelay(std::chrono::milliseconds(800)); });
    Completion cancel;
    // Captured by copy, yet it ends the wait, because copies of a Completion share their state.
    QTimer::singleShot(50, [cancel]() mutable { cancel.complete(); });
    // The script would answer Original, so a dialog shown by mistake would return a draft and fail
    // here.
    EXPECT_FALSE(prepare({OutgoingChoice::Original}, cancel));
    EXPECT_TRUE(previews.isEmpty());
    EXPECT_EQ(busyCalls, (QList<bool>{true, false}));
}

TEST_F(PrepareOutgoingTest, GoneContextShowsNothing) {
    server.withLock([this] {
        preparation->setReady("processed");
        preparation->setDelay(std::chrono::milliseconds(300));
    });
    auto owner = std::make_unique<QObject>();
    // Destroys the owner at 50 ms, well before the answer due at 300 ms, so the guarded pointer is
    // null when the result arrives.
    QTimer::singleShot(50, [&owner] { owner.reset(); });
    OutgoingChooser choose = [this](OutgoingPreview preview) {
        previews.append(preview);
        return ready(std::optional<OutgoingChoice>(OutgoingChoice::Result));
    };
    // Called directly because prepare() passes the fixture's context, which lives until the test
    // ends. The chooser picks Result, so an opened dialog would show up as a returned draft.
    const auto result = await(prepareOutgoing(
        QPointer<QObject>(owner.get()), *alice.transport, Completion(), kChat, [](bool) {}, draft, u"bob"_s, u"alice"_s,
        choose));
    EXPECT_FALSE(result);
    EXPECT_TRUE(previews.isEmpty());
}

}  // namespace
}  // namespace tarvo::test
