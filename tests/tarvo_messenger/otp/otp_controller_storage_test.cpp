/*
 * Checks what the controller keeps on disk and how it uses it after a restart. A restart is played
 * by building a new OtpAccount from the saved document text, with or without the saved vault
 * files, and unlocking the pad again. The first tests cover the vault file and the hash that ties
 * it to the module's record. The OtpSealedRowsTest cases cover the "otp-sealed-v1" module, which
 * lists the rows already used for sending, so that a row the server hands out twice is refused.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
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
using test::errorOf;
using test::kOtpChat;
using test::kOtpPassword;
using test::OtpAccount;
using test::OtpControllerTest;

const QString kVaultFile = u"otp-vault-0123456789abcdef0123456789abcdef.json"_s;

TEST_F(OtpControllerTest, TheVaultLivesInItsOwnFileAndTheModuleChecksIt) {
    import(*alice, {});
    ASSERT_TRUE(alice->storage.files.contains(kVaultFile));
    const QByteArray vault = alice->storage.files.value(kVaultFile);
    // The pad's record holds only the file name and the SHA-256 of the file's exact bytes.
    EXPECT_EQ(
        controller.pads()[padId().toStdString()]["vault"],
        ordered_json({{"file", kVaultFile.toStdString()}, {"sha256", toHex(crypto::sha256(vault)).toStdString()}}));
    const ordered_json sealed = parseJson(vault);
    EXPECT_EQ(sealed["version"], 1);
    // The document never carries the vault again.
    EXPECT_FALSE(alice->storage.text->contains(QByteArray::fromStdString(sealed["ciphertext"].get<std::string>())));

    // Another pad's vault put in its place, or a damaged one, is refused.
    OtpAccount other(server, u"alice"_s);
    import(other, {.pattern = 9});
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray flipped = vault;
    // Flips a single bit in the middle and leaves the length unchanged.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 1);
    const Case cases[] = {
        {"swapped", other.storage.files.value(kVaultFile)},
        {"damaged", flipped},
        {"cut", vault.left(vault.size() - 10)},
    };
    for (const Case& c : cases) {
        QHash<QString, QByteArray> files{{kVaultFile, c.bytes}};
        // The document text is the untouched original, so its hash still describes the real vault
        // and every altered file has to fail against it.
        OtpAccount restarted(server, u"alice"_s, alice->storage.text, files);
        EXPECT_EQ(errorOf([&] { await(restarted.controller->unlock(padId(), kOtpPassword)); }),
                  u"FormatError: Invalid vault"_s)
            << c.name;
        EXPECT_TRUE(restarted.controller->unlocked().isEmpty()) << c.name;
    }
    // No files are passed at all, so the vault named by the record cannot be found.
    OtpAccount missing(server, u"alice"_s, alice->storage.text);
    EXPECT_THROW(await(missing.controller->unlock(padId(), kOtpPassword)), Error);
}

TEST_F(OtpControllerTest, APadRecordOfEarlierVersionsStillUnlocks) {
    import(*alice, {});
    ordered_json document = parseJson(*alice->storage.text);
    ordered_json& record = document["modules"]["otp-v1"]["pads"][padId().toStdString()];
    // Replaces the file name and hash with the vault object itself. The account below gets no
    // files, so unlocking can only succeed from this inline copy.
    record["vault"] = parseJson(alice->storage.files.value(kVaultFile));
    OtpAccount earlier(server, u"alice"_s, jsonBytes(document));
    await(earlier.controller->unlock(padId(), kOtpPassword));
    EXPECT_TRUE(earlier.controller->unlocked().contains(padId()));
}

class OtpSealedRowsTest : public OtpControllerTest {
protected:
    void SetUp() override {
        import(*alice, {.rows = 4});
        await(controller.select(kOtpChat, u"bob"_s, padId()));
    }
    // Asks for fresh outgoing options on each call and returns the client message id. A restarted
    // account only needs its pad unlocked first, since the chat's selection comes back with the
    // stored document.
    QString send(OtpAccount& account, const QByteArray& text) {
        return await(account.client.enqueue(u"bob"_s, MessageDraft(text, test::kTextType),
                                            account.controller->outgoing(kOtpChat, {}), kOtpChat));
    }
    // Reads the stored text, not the live client. The result is null when the module was never
    // written, otherwise it maps pad id to direction to a list of rows.
    ordered_json sealedRows(const QByteArray& documentText) const {
        const ordered_json modules = parseJson(documentText).value("modules", ordered_json::object());
        return modules.value("otp-sealed-v1", ordered_json());
    }
    // Rewrites only the row in the server's answer; the server's own counter still moves on. The
    // filter stays in force for every account on this server until it is replaced or cleared.
    void handOutRow(std::int64_t row) {
        server.withLock([&] { otp.reserveFilter = [row](ordered_json& answer) { answer["row"] = row; }; });
    }
};

TEST_F(OtpSealedRowsTest, ARowHandedOutTwiceIsRefusedAndThePadStaysUsable) {
    send(*alice, "one");
    // The row is on the disk with the outbox entry, before the message can leave.
    EXPECT_EQ(sealedRows(*alice->storage.text), ordered_json({{padId().toStdString(), {{"0", {1}}}}}));
    const int writes = alice->storage.writes;

    handOutRow(1);
    // The refusal comes before anything is queued or saved: the outbox keeps its one entry and the
    // write count does not move.
    EXPECT_THROW(send(*alice, "two"), PipelineException);
    EXPECT_EQ(controller.lastError(), l10n::tr("s007"));
    EXPECT_EQ(alice->client.snapshot()["outbox"].size(), 1u);
    EXPECT_EQ(alice->storage.writes, writes);

    server.withLock([&] { otp.reserveFilter = nullptr; });
    send(*alice, "three");  // the server's next row
    EXPECT_EQ(alice->client.snapshot()["outbox"].size(), 2u);
    // The refused attempt used up row 2 on the server even though its answer said 1, so the next
    // message is sealed with row 3.
    EXPECT_EQ(sealedRows(*alice->storage.text), ordered_json({{padId().toStdString(), {{"0", {1, 3}}}}}));

    // The record outlives a restart.
    OtpAccount restarted(server, u"alice"_s, alice->storage.text, alice->storage.files);
    await(restarted.controller->unlock(padId(), kOtpPassword));
    handOutRow(3);
    EXPECT_THROW(send(restarted, "four"), PipelineException);
    EXPECT_EQ(restarted.controller->lastError(), l10n::tr("s007"));
}

TEST_F(OtpSealedRowsTest, ARowOpenedInTheOwnDirectionIsRefusedToo) {
    const QString first = send(*alice, "one");
    ordered_json record = alice->client.snapshot()["outbox"][0];
    // Turns alice's own outbox entry into a record as the server would deliver it: the id is the
    // SHA-256 of sender, a zero character and the client message id.
    record["id"] = toHex(crypto::sha256((u"alice"_s + QChar(u'\0') + first).toUtf8())).toStdString();
    record["sequence"] = 1;
    await(controller.decode(record));

    // An account that never sealed row 1 but opened it refuses it as well.
    ordered_json document = parseJson(*alice->storage.text);
    // With the sealed list gone, only the received map still knows row 1, so the refusal below
    // must come from there.
    document["modules"].erase("otp-sealed-v1");
    OtpAccount opened(server, u"alice"_s, jsonBytes(document), alice->storage.files);
    await(opened.controller->unlock(padId(), kOtpPassword));
    handOutRow(1);
    EXPECT_THROW(send(opened, "two"), PipelineException);
    EXPECT_EQ(opened.controller->lastError(), l10n::tr("s007"));
}

TEST_F(OtpSealedRowsTest, AFailedCommitRecordsNoRow) {
    // Lets the first write fail, which is the one that would save the outbox entry together with
    // its row.
    alice->storage.failingWrites = 1;
    EXPECT_THROW(send(*alice, "one"), Error);
    EXPECT_EQ(sealedRows(*alice->storage.text), ordered_json());
    // The live client must not keep the row either, or memory and disk would disagree.
    EXPECT_EQ(alice->client.moduleSnapshot(u"otp-sealed-v1"_s), ordered_json::object());
    send(*alice, "two");
    // Row 1 was reserved on the server by the failed attempt and is not reused; the list starts
    // with row 2.
    EXPECT_EQ(sealedRows(*alice->storage.text), ordered_json({{padId().toStdString(), {{"0", {2}}}}}));
}

}  // namespace
}  // namespace tarvo
