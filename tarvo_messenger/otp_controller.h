#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/async/guarded_chain.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/otp/otp_pad.h"

namespace tarvo {

class ApiRequester;
class MessagePipeline;
class MessagePreprocessor;
class OtpTransform;
class ReliableClient;
struct MessageContext;

// Keeps one account's one-time pads (module "otp-v1", format in
// otp_module_keys.h): imports pad files into vaults, unlocks them for this
// process, remembers each chat's pad, seals outgoing pad messages after the
// server reserved a row, opens incoming ones and records every opened row so
// that no row carries two different messages. Unlocked pads live in memory
// only. Every change is made on a copy of the module that becomes current
// only after it was saved. Coroutines fail with ClosedError when the
// controller is gone before they finish.
class OtpController : public QObject {
    Q_OBJECT

public:
    OtpController(ReliableClient& client, ApiRequester& transport, QObject* parent = nullptr);
    ~OtpController() override;

    // The module's current value, replaced as a whole after every save.
    const nlohmann::ordered_json& state() const;
    // pad id -> pad record.
    const nlohmann::ordered_json& pads() const;
    // The pad a chat seals with, if one was selected.
    std::optional<QString> selected(const QString& chatId) const;
    // Pads opened in this process, by pad id.
    const QHash<QString, OtpPad>& unlocked() const { return m_unlocked; }
    // The pad's last row status ("used", "remaining", "writer_owned",
    // "writer_registered"), or null when none is known.
    nlohmann::ordered_json status(const QString& padId) const;
    // Why the last row reservation failed (localised), until the next outgoing().
    std::optional<QString> lastError() const { return m_lastError; }

    // Parses the pad file (its UTF-8 bytes, wiped after use), seals it under
    // password and stores it; a pad stored before is only unlocked, with the
    // password it was first sealed with. label: the file's name. Serial.
    // Throws the localised StateErrors "s000" to "s002", "Wrong OTP server",
    // and the errors of the pad file and the vault.
    QCoro::Task<void> importPad(SecretBytes fileText, QString password, QString label);
    // Opens a stored pad's vault. Serial. Throws StateError("Unknown pad") and
    // the vault's errors; a failure leaves the unlocked pads as they were.
    QCoro::Task<void> unlock(QString padId, QString password);
    // Forgets every unlocked pad and every observed message at once.
    void lock();
    // Makes padId the pad of chatId. Serial. Throws StateError("Unknown pad")
    // or the localised "s003" when peerUserId is not one of the pad's users.
    QCoro::Task<void> select(QString chatId, QString peerUserId, QString padId);

    // The sending pipeline of a pad chat. Clears lastError; throws the
    // localised StateError "s010" unless the chat's pad is selected and unlocked.
    MessagePipeline outgoing(const QString& chatId, const QList<std::shared_ptr<MessagePreprocessor>>& preprocessors);
    // Opens a stored pad message and records its row; the text, or the
    // localised "s014" for content that is not text. Throws StateError
    // ("Invalid message identity", localised "s012", "s013"), FormatError for
    // a malformed record and the pipeline's failures. Recording the row saves
    // through the client's chain: never call it from inside that chain.
    QCoro::Task<QString> decode(nlohmann::ordered_json record);
    // Opens every pad message of the document not opened before, so that the
    // rows of both directions are recorded; failures are tried again next time.
    // Not from inside the client's chain, as decode.
    QCoro::Task<void> observe();
    // Asks the server for the pad's row status and keeps the answer.
    QCoro::Task<void> refreshStatus(QString chatId, QString padId);

    // Rows of a direction below its high-water mark that were never opened, as
    // ranges ("3–4, 6–8", at most 12, then "…"), or the localised "s011".
    QString gaps(const QString& padId, int direction) const;
    // One past the largest opened row of a direction; 1 when none was.
    qint64 highWater(const QString& padId, int direction) const;
    // Number of opened rows of a direction.
    qint64 received(const QString& padId, int direction) const;

Q_SIGNALS:
    // A pad was opened for this process (imported or unlocked).
    void padUnlocked(const QString& padId);

private:
    struct Data;

    std::shared_ptr<OtpTransform> transform(const OtpPad& pad);
    QString vaultServer(const nlohmann::ordered_json& record) const;
    const nlohmann::ordered_json& record(const QString& padId) const;
    nlohmann::ordered_json copy() const;
    QCoro::Task<void> save(nlohmann::ordered_json next);

    QCoro::Task<void> importPadNow(std::shared_ptr<SecretBytes> fileText, QString password, QString label);
    QCoro::Task<void> unlockNow(QString padId, QString password);
    QCoro::Task<void> selectNow(QString chatId, QString peerUserId, QString padId);
    // Reserve and consume callbacks of the transforms built here.
    QCoro::Task<qint64> reserveRow(OtpPad pad, MessageContext context);
    // Refuses a row this account has sealed with or opened in the direction,
    // else stages it into the sealed rows, committed with the outbox entry.
    void recordSealedRow(const QString& padId, int direction, qint64 row);
    // The pad's vault: read from its file and checked, or an earlier
    // version's vault stored in the record itself.
    QCoro::Task<std::shared_ptr<const nlohmann::ordered_json>> storedVault(QString padId);
    QCoro::Task<void> consumeRow(QString padId, int direction, qint64 row, QString tag, QString digest);
    QCoro::Task<void> consumeRowNow(QString padId, int direction, qint64 row, QString tag, QString digest);

    ReliableClient& m_client;
    ApiRequester& m_transport;
    std::unique_ptr<Data> m_data;  // state and status
    QHash<QString, OtpPad> m_unlocked;
    std::optional<QString> m_lastError;
    QSet<QString> m_observed;
    GuardedChain m_chain{this};
};

}  // namespace tarvo
