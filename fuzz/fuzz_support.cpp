/*
 * Builds key pairs, a pad, an envelope and an account document from fixed constants, so that
 * separate processes work with matching material. The pieces nest: accountDocument can queue
 * outboxEntry, which wraps a plain envelope between the fixed parties. The storage and requester
 * classes answer from memory without suspending. ensureApplication has to run before coroutines
 * are awaited, and captureVoid carries their failures back to await.
 */
#include "fuzz/fuzz_support.h"

#include <QCoreApplication>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/outbox_entry.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/otp/otp_keys.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/pipeline/message_types.h"

namespace tarvo::fuzz {

using nlohmann::ordered_json;

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

void ensureApplication() {
    // QCoreApplication keeps references to argc and argv, so they must outlive it. An existing
    // application is reused, and one made here is never deleted.
    static int argc = 1;
    static char name[] = "tarvo_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

DhIdentity identity(int n) {
    QByteArray scalar(32, '\0');
    // Only the low byte of n is kept, so 257 would give the same key as 1. Zero is not a valid
    // P-256 scalar.
    scalar[31] = char(n);
    crypto::P256PrivateKey key = crypto::P256PrivateKey::fromScalar(SecretBytes(std::move(scalar)));
    // Read before the key is moved into the identity.
    const QString publicKey = hexBytes(key.publicKey());
    return DhIdentity(std::move(key), publicKey);
}

SecretBytes padFile() {
    constexpr qint64 rows = 2;
    QByteArray material(rows * 2 * OtpPad::kRowBytes, Qt::Uninitialized);
    // Byte i is 31 * i + 7 modulo 256: 7, 38, 69, and 30 at i = 9. The loop fills the whole
    // uninitialized array.
    for (qsizetype i = 0; i < material.size(); ++i) material[i] = char((i * 31 + 7) & 0xff);
    namespace keys = otp_keys;
    const ordered_json file{
        {keys::kFormat, keys::kFormatValue},
        {keys::kPadId, kPadId},
        {keys::kUsers, ordered_json::array({kAlice, kBob})},
        {keys::kRows, rows},
        {keys::kRowBytes, OtpPad::kRowBytes},
        {keys::kServer, kServer},
        {keys::kMaterial, toStd(toBase64(material))},
    };
    return SecretBytes(jsonBytes(file));
}

ordered_json outboxEntry() {
    MessageEnvelope envelope;
    envelope.contentType = QStringLiteral("text/plain; charset=utf-8");
    envelope.body = toBase64(QByteArrayLiteral("hello"));
    const MessageContext parties{text(kChatId), text(kAlice), text(kBob), text(kClientMessageId)};
    return makeOutboxEntry(parties, QString(), envelope);
}

ordered_json accountDocument(bool withOutbox) {
    namespace keys = account_keys;
    ordered_json outbox = ordered_json::array();
    if (withOutbox) outbox.push_back(outboxEntry());
    return ordered_json{{keys::kVersion, 1},
                        {keys::kCursor, 0},
                        {keys::kOutbox, std::move(outbox)},
                        {keys::kMessages, ordered_json::array()},
                        {keys::kUserId, kAlice}};
}

namespace detail {
QCoro::Task<Outcome> captureVoid(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        // The failure travels as a value, so await can throw it again after the event loop has
        // returned.
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}
}  // namespace detail

QCoro::Task<std::optional<ordered_json>> MemoryStorage::read() {
    co_return stored;
}

QCoro::Task<void> MemoryStorage::write(QByteArray documentText) {
    // Text that does not parse throws here and leaves the stored document as it was.
    stored = parseJson(documentText);
    co_return;
}

QCoro::Task<void> MemoryStorage::close() {
    co_return;
}

QCoro::Task<ordered_json> ScriptedRequester::request(QString, QString, std::optional<ordered_json>) {
    co_return answer;
}

QCoro::Task<void> ScriptedRequester::uploadAttachment(ordered_json) {
    co_return;
}

QString ScriptedRequester::identityOrigin() const {
    return text(kServer);
}

}  // namespace tarvo::fuzz
