/*
 * Exercises opening received pad messages against a fake server and in-memory storage.
 * OtpOpeningTest seals records with its own parse of the pad file that alice imports, runs them
 * through the controller's decode() or observe(), and then checks the "received" map in which the
 * controller notes each opened row. Keys of that map read "direction:row", and the tests count
 * storage writes to show when nothing was saved. OtpRowCountTest skips sealing and unlocking: it
 * loads a handwritten document and checks the counters derived from those keys.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"
#include "tests/tarvo_messenger/otp/otp_controller_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::clientMessageId;
using test::errorOf;
using test::kOtpChat;
using test::sealedRecord;

QString refusal(const char* key) {
    // A refusal names its text by key; the screen localises it when shown.
    return u"StateError: "_s + QLatin1StringView(key);
}

class OtpOpeningTest : public test::OtpControllerTest {
protected:
    void SetUp() override {
        import(*alice, {.rows = 4});
        // The same pad data as the import above, parsed a second time, so records sealed with
        // padOf open with the pad alice holds.
        padOf = std::make_unique<OtpPad>(OtpPad::parse(test::padFile(pad({.rows = 4}))));
    }
    // Returns a copy, so a result kept in a variable stays a snapshot while later openings change
    // the module.
    ordered_json received() const { return controller.pads()[padId().toStdString()]["received"]; }
    // Row and message number are chosen separately, which lets a test put two messages on one row
    // or one message on two rows.
    ordered_json fromBob(qint64 row, int message, const QByteArray& text = "hello") const {
        return sealedRecord(*padOf, u"bob"_s, u"alice"_s, row, text, clientMessageId(message));
    }
    // The consume callback's own verdict, which the pipeline reports only as
    // ("tarvo-otp", "decoding_failed").
    QString consumeVerdict(const ordered_json& record) {
        // The transform comes from the chat's outgoing options, so the pad has to be selected for
        // that chat first. Calling decodeFor() directly yields the error before the pipeline wraps
        // it.
        await(controller.select(kOtpChat, u"bob"_s, padId()));
        const auto transform =
            std::dynamic_pointer_cast<OtpTransform>(controller.outgoing(kOtpChat, {}).outgoingTransforms().first());
        const MessageEnvelope envelope = MessageEnvelope::fromJson(record["content"]);
        // Sender, recipient and client message id repeat what fromBob() sealed with, so a refusal
        // comes from the row's record and not from a mismatched context.
        const MessageContext context{kOtpChat, u"bob"_s, u"alice"_s,
                                     fromStd(record["client_message_id"].get<std::string>())};
        return errorOf([&] {
            await(transform->decodeFor(fromBase64(envelope.body), envelope.transforms.first().metadata, context,
                                       envelope.contentType));
        });
    }

    std::unique_ptr<OtpPad> padOf;
};

TEST_F(OtpOpeningTest, OpeningRecordsTheRowOnce) {
    const ordered_json record = fromBob(2, 1);
    EXPECT_EQ(await(controller.decode(record)), u"hello"_s);
    ASSERT_EQ(received().size(), 1u);
    // Bob's rows count as direction 1, so his row 2 is stored under "1:2". The value reads
    // "bob:<client message id>/" followed by 64 characters.
    const std::string value = received()["1:2"].get<std::string>();
    EXPECT_EQ(value.substr(0, value.find('/')), "bob:" + clientMessageId(1).toStdString());
    EXPECT_EQ(value.size() - value.find('/') - 1, 64u);

    // Opening the same record again is allowed and gives the same text; since the row already
    // belongs to this very message, nothing is written.
    const int writes = alice->storage.writes;
    EXPECT_EQ(await(controller.decode(record)), u"hello"_s);
    EXPECT_EQ(alice->storage.writes, writes);
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(OtpOpeningTest, ARowCarriesOneMessageAndAMessageOneRow) {
    await(controller.decode(fromBob(2, 1)));
    const ordered_json before = received();

    // Message 2 claims row 2, which message 1 already holds. decode() shows only a
    // PipelineException, so consumeVerdict() supplies the exact reason.
    const ordered_json otherMessage = fromBob(2, 2, "other");
    EXPECT_THROW(await(controller.decode(otherMessage)), PipelineException);
    EXPECT_EQ(consumeVerdict(otherMessage), refusal("s008"));
    // The reverse case: message 1 is bound to row 2 and now turns up on the unused row 1.
    const ordered_json sameMessageOtherRow = fromBob(1, 1);
    EXPECT_THROW(await(controller.decode(sameMessageOtherRow)), PipelineException);
    EXPECT_EQ(consumeVerdict(sameMessageOtherRow), refusal("s009"));
    EXPECT_EQ(received(), before);
}

TEST_F(OtpOpeningTest, AControllerGoneDuringAnOpeningEndsItWithTheClosedError) {
    // The busy client chain holds the row's save until the controller is gone.
    QCoro::Task<void> busy = alice->client.synchronize();
    QCoro::Task<QString> opening = controller.decode(fromBob(1, 1));
    // The controller is destroyed while the opening is suspended. Only then is the synchronisation
    // awaited, which frees the chain and lets the opening resume and find its controller gone.
    alice->controller.reset();
    errorOf([&] { await(std::move(busy)); });
    EXPECT_THROW(await(std::move(opening)), ClosedError);
}

TEST_F(OtpOpeningTest, OpeningsAtTheSameTimeKeepEveryRow) {
    // A synchronisation waiting for the server holds the client's chain, so
    // both openings are under way at once; their saves must not start from
    // the same copy of the module.
    QCoro::Task<void> busy = alice->client.synchronize();
    QCoro::Task<QString> first = controller.decode(fromBob(1, 1, "a"));
    QCoro::Task<QString> second = controller.decode(fromBob(2, 2, "b"));
    errorOf([&] { await(std::move(busy)); });  // the fake server has no message endpoints
    EXPECT_EQ(await(std::move(first)), u"a"_s);
    EXPECT_EQ(await(std::move(second)), u"b"_s);
    EXPECT_EQ(received().size(), 2u);
    // A second account started from the saved text proves that both rows reached storage, not just
    // the live controller's memory.
    test::OtpAccount restarted(server, u"alice"_s, alice->storage.text);
    EXPECT_EQ(restarted.controller->received(padId(), 1), 2);
}

TEST_F(OtpOpeningTest, DecodeRefusesWhatIsNoPadMessageOfAnUnlockedPad) {
    // Three records share row 1 under different message numbers. The last one still opens, so the
    // two refused before it did not use up the row.
    ordered_json wrongId = fromBob(1, 1);
    wrongId["id"] = std::string(64, '0');
    ordered_json plain = fromBob(1, 2);
    plain["content"]["transforms"] = ordered_json::array();
    ordered_json withoutId = fromBob(1, 3);
    // A wrong id is refused, but a missing one is accepted.
    withoutId.erase("id");

    EXPECT_EQ(errorOf([&] { await(controller.decode(wrongId)); }), u"StateError: Invalid message identity"_s);
    EXPECT_EQ(errorOf([&] { await(controller.decode(plain)); }), refusal("s012"));
    EXPECT_EQ(await(controller.decode(withoutId)), u"hello"_s);
    controller.lock();
    // Row 2 and message 4 are both fresh, so the lock is the only reason left to refuse.
    EXPECT_EQ(errorOf([&] { await(controller.decode(fromBob(2, 4))); }), refusal("s013"));
}

TEST_F(OtpOpeningTest, OnlyTextIsShownAsText) {
    struct Case {
        QString contentType;
        QString expected;
    };
    // The media type is matched without regard to case, surrounding spaces or parameters after the
    // semicolon. A type that is not text gives a localised notice naming it instead of the body.
    const Case cases[] = {
        {u"text/plain; charset=utf-8"_s, u"body"_s},
        {u" Text/Markdown ;x=y"_s, u"body"_s},
        {u"application/vnd.tarvo.file+json"_s, l10n::tr("s014", {u"application/vnd.tarvo.file+json"_s})},
    };
    // Also serves as the message number, so each case gets an unused row and message; the three
    // cases fit in the pad's four rows.
    int row = 1;
    for (const Case& c : cases) {
        const ordered_json record =
            sealedRecord(*padOf, u"bob"_s, u"alice"_s, row, "body", clientMessageId(row), c.contentType);
        ++row;
        EXPECT_EQ(await(controller.decode(record)), c.expected) << c.contentType.toStdString();
    }
}

TEST_F(OtpOpeningTest, ObserveRecordsTheRowsOfBothDirections) {
    ordered_json metadataOnly = fromBob(2, 3);
    metadataOnly["metadata_only"] = true;
    // Only the first two records leave a row: bob's row 1 as "1:1" and alice's own row 1 as "0:1".
    // The third is marked metadata only, and the fourth claims row 1 of bob's direction, already
    // taken by message 1.
    const std::vector<ordered_json> records = {
        fromBob(1, 1, "hi"),
        sealedRecord(*padOf, u"alice"_s, u"bob"_s, 1, "hey", clientMessageId(2), test::kTextType, 2),
        metadataOnly,
        fromBob(1, 4, "claims a taken row"),
    };
    std::vector<ordered_json> numbered = records;
    for (size_t i = 0; i < numbered.size(); ++i) numbered[i]["sequence"] = i + 1;
    await(alice->client.importHistory(u"@"_s + kOtpChat, numbered));

    controller.lock();
    await(controller.observe());
    // With the pad locked, observing records nothing, yet it does not skip the history for good:
    // the same records are picked up after unlocking.
    EXPECT_EQ(received(), ordered_json::object());

    await(controller.unlock(padId(), test::kOtpPassword));
    await(controller.observe());
    std::vector<std::string> keys;
    const ordered_json opened = received();
    for (const auto& [key, value] : opened.items()) keys.push_back(key);
    // ordered_json keeps insertion order, so this also checks that the rows were recorded in
    // history order.
    EXPECT_EQ(keys, (std::vector<std::string>{"1:1", "0:1"}));

    const int writes = alice->storage.writes;
    await(controller.observe());
    EXPECT_EQ(alice->storage.writes, writes);
}

// Row counters over a stored module, without any vault.
class OtpRowCountTest : public testing::Test {
protected:
    test::FakeTarvoServer server;

    // Builds the stored document by hand with the given keys as opened rows. Every key gets the
    // same value, so the counters can depend on the keys alone.
    std::unique_ptr<test::OtpAccount> accountWithRows(const std::vector<std::string>& keys) {
        ordered_json received = ordered_json::object();
        for (const std::string& key : keys) received[key] = "bob:" + clientMessageId(1).toStdString() + "/00";
        const ordered_json document = {
            {"version", 1},
            {"cursor", 0},
            {"outbox", ordered_json::array()},
            {"messages", ordered_json::array()},
            {"user_id", "alice"},
            {"modules",
             {{"otp-v1",
               {{"pads", {{test::kPadId, {{"users", {"alice", "bob"}}, {"rows", 4096}, {"received", received}}}}},
                {"selected", ordered_json::object()}}}}},
        };
        return std::make_unique<test::OtpAccount>(server, u"alice"_s, jsonBytes(document));
    }
};

TEST_F(OtpRowCountTest, GapsHighWaterAndReceivedPerDirection) {
    const QString none = l10n::tr("s011");
    // Opening only even rows leaves each odd row below the highest as a gap of its own: rows 2 to
    // 28 give fourteen gaps, rows 2 to 24 give twelve.
    std::vector<std::string> evenRows, twelveGaps;
    for (int row = 2; row <= 28; row += 2) evenRows.push_back("0:" + std::to_string(row));
    for (int row = 2; row <= 24; row += 2) twelveGaps.push_back("0:" + std::to_string(row));
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        qint64 highWater;
        qint64 received;
        QString gaps;
    };
    // The high-water mark is the highest opened row plus one, or 1 when there is none. For rows 1,
    // 2, 5 and 9 it is 10, with 4 received and gaps 3–4 and 6–8; key "1:3" is of the other
    // direction and does not fill row 3. Twelve gaps are listed in full, and a longer list is cut
    // after twelve with an ellipsis.
    const Case cases[] = {
        {"nothing opened", {}, 1, 0, none},
        {"rows 1, 2, 5, 9", {"0:9", "0:1", "0:5", "0:2", "1:3"}, 10, 4, u"3\u20134, 6\u20138"_s},
        {"no hole", {"0:1", "0:2", "0:3"}, 4, 3, none},
        {"only the other direction", {"1:1", "1:7"}, 1, 0, none},
        {"twelve ranges", twelveGaps, 25, 12, u"1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23"_s},
        {"fourteen ranges", evenRows, 29, 14, u"1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23\u2026"_s},
    };
    for (const Case& c : cases) {
        const auto account = accountWithRows(c.keys);
        const OtpController& controller = *account->controller;
        const QString pad = QString::fromLatin1(test::kPadId);
        EXPECT_EQ(controller.highWater(pad, 0), c.highWater) << c.name;
        EXPECT_EQ(controller.received(pad, 0), c.received) << c.name;
        EXPECT_EQ(controller.gaps(pad, 0), c.gaps) << c.name;
    }
}

}  // namespace
}  // namespace tarvo
