/*
 * Builds the accounts, pads and sealed records that the pad controller tests start from. An
 * account is loaded from its storage before its controller is made, and importing goes through the
 * controller's own importPad. sealedRecord runs a message pipeline with the pad transform but
 * answers the row callbacks itself, so sealing asks no server for a row.
 */
#include "tests/tarvo_messenger/otp/otp_controller_fixture.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/otp/otp_transform.h"
#include "message_pipeline/pipeline/message_pipeline.h"
#include "tests/support/async.h"

namespace tarvo::test {

namespace {

// A function with a parameter rather than a coroutine lambda: the row is copied into the
// coroutine's frame, while a lambda's captures would be gone once the lambda is.
QCoro::Task<qint64> fixedRow(qint64 row) {
    co_return row;
}

QCoro::Task<void> acceptRow() {
    co_return;
}

}  // namespace

OtpAccount::OtpAccount(FakeTarvoServer& server, const QString& userId, std::optional<QByteArray> stored,
                       QHash<QString, QByteArray> files)
    : storage(stored ? MemoryAccountStorage(*stored) : MemoryAccountStorage()),
      transport(server.origin(), QString::fromStdString(server.addSignedInUser(userId.toStdString()))),
      client(storage, transport, userId) {
    // The files must be in place before load, and the controller comes last so that it starts on a
    // loaded client.
    storage.files = std::move(files);
    await(client.load());
    controller = std::make_unique<OtpController>(client, transport);
}

PadOptions OtpControllerTest::pad(PadOptions options) const {
    // The fake server's origin is known only at run time, so the default address is replaced here.
    // A test that names another server keeps it, to be refused.
    if (options.server == QString::fromLatin1(kPadServer)) options.server = server.origin();
    return options;
}

void OtpControllerTest::import(OtpAccount& account, const PadOptions& options, const QString& password) {
    await(account.controller->importPad(padFile(pad(options)), password, QStringLiteral("pad.json")));
}

nlohmann::ordered_json sealedRecord(const OtpPad& pad, const QString& sender, const QString& recipient, qint64 row,
                                    const QByteArray& text, const QString& clientMessageId, const QString& contentType,
                                    qint64 sequence) {
    auto transform = std::make_shared<OtpTransform>(
        pad, [row](MessageContext) { return fixedRow(row); },
        [](int, qint64, QString, QString) { return acceptRow(); });
    const MessagePipeline pipeline({.outgoingTransforms = {transform}});
    const MessageContext context{QString::fromLatin1(kPadChat), sender, recipient, clientMessageId};
    const MessageEnvelope envelope = await(pipeline.prepare(MessageDraft(text, contentType), context));
    // The zero byte keeps the two parts apart: without it "ab" and "c" would give the same id as
    // "a" and "bc".
    const QString id = toHex(crypto::sha256((sender + QChar(u'\0') + clientMessageId).toUtf8()));
    return {
        {"id", id.toStdString()},
        {"sequence", sequence},
        {"sender_id", sender.toStdString()},
        {"recipient_id", recipient.toStdString()},
        {"chat_id", kPadChat},
        {"client_message_id", clientMessageId.toStdString()},
        {"content", envelope.toJson()},
    };
}

QString clientMessageId(int n) {
    // For example, 26 gives thirty zeros and "1a".
    return QString::number(n, 16).rightJustified(32, u'0');
}

}  // namespace tarvo::test
