/*
 * Builds and checks the parts that file and voice attachments have in common. On the sending side
 * finish takes a half-filled descriptor, optionally seals the bytes, and derives size, digest and
 * upload record from what will be uploaded. On the receiving side parseDescriptor must accept the
 * descriptor text first; open then relies on those checks when it compares the downloaded bytes
 * and decodes the key. Both directions build the same additional data from label, parties and id,
 * so a seal opens only where these agree.
 */
#include "message_pipeline/attachments/attachment_sealing.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = attachment_keys;

struct PreparedAttachment::Fields {
    ordered_json descriptor;
    ordered_json upload;
};

PreparedAttachment::PreparedAttachment(ordered_json descriptor, ordered_json upload)
    : m_fields(std::make_unique<Fields>(Fields{std::move(descriptor), std::move(upload)})) {}
// The special members are defined here because unique_ptr needs the complete Fields to destroy it,
// and the header only declares that type. Moving leaves m_fields null, so the accessors below must
// not be called on a moved-from object.
PreparedAttachment::~PreparedAttachment() = default;
PreparedAttachment::PreparedAttachment(PreparedAttachment&&) noexcept = default;
PreparedAttachment& PreparedAttachment::operator=(PreparedAttachment&&) noexcept = default;

const ordered_json& PreparedAttachment::descriptor() const {
    return m_fields->descriptor;
}
ordered_json& PreparedAttachment::upload() {
    return m_fields->upload;
}
const ordered_json& PreparedAttachment::upload() const {
    return m_fields->upload;
}

namespace attachment {

namespace {

// Base64 straight into the string the JSON value keeps, without a QString in between.
std::string base64Text(QByteArrayView bytes) {
    std::string out(static_cast<std::size_t>(base64EncodedSize(bytes.size())), '\0');
    encodeBase64To(bytes, out.data());
    return out;
}

// Strict Base64 into a buffer that is wiped when it dies.
SecretBytes secretFromBase64(const std::string& text) {
    const QByteArrayView view(text.data(), static_cast<qsizetype>(text.size()));
    SecretBytes out(base64DecodedSize(view));
    decodeBase64To(view, reinterpret_cast<char*>(out.data()));
    return out;
}

// Malformed Base64 counts as a wrong size instead of throwing, so the caller can report its own
// message. The decoded key exists here only in a wiped buffer.
bool hasDecodedSize(const ordered_json* value, qsizetype size) {
    if (value == nullptr || !value->is_string()) return false;
    try {
        return secretFromBase64(value->get_ref<const std::string&>()).size() == size;
    } catch (const FormatError&) {
        return false;
    }
}

bool isText(const ordered_json* value, const QString& expected) {
    return value != nullptr && value->is_string() && fromStd(value->get_ref<const std::string&>()) == expected;
}

}  // namespace

bool isIntegerIn(const ordered_json* value, qint64 min, qint64 max) {
    if (value == nullptr || !isJsonInteger(*value)) return false;
    // Values stored as unsigned are compared as unsigned, since one above the qint64 range would
    // turn negative if read as signed: 18446744073709551615 would become -1. A negative max
    // excludes them outright, and a min of zero or less is met by definition.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return max >= 0 && number <= static_cast<std::uint64_t>(max) &&
               (min <= 0 || number >= static_cast<std::uint64_t>(min));
    }
    const auto number = value->get<std::int64_t>();
    return number >= min && number <= max;
}

namespace {

// Lower case only, because open compares this text directly with the output of toHex.
bool isDigestText(const ordered_json* value) {
    if (value == nullptr || !value->is_string()) return false;
    const std::string& text = value->get_ref<const std::string&>();
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A text member of a descriptor that parseDescriptor has accepted.
const std::string& descriptorText(const ordered_json& descriptor, const char* key) {
    const ordered_json* value = optionalValue(descriptor, key);
    if (value == nullptr || !value->is_string()) throw FormatError("Invalid attachment descriptor");
    return value->get_ref<const std::string&>();
}

}  // namespace

// Sender and receiver must get identical bytes, so the order and the JSON types of the parts
// belong to the format. The array's quoting keeps neighbouring parts apart: "ab","c" and "a","bc"
// give different bytes.
QByteArray additionalData(std::string_view label, const AttachmentParties& parties, const QString& attachmentId) {
    ordered_json parts = ordered_json::array();
    parts.push_back(std::string(label));
    parts.push_back(1);
    parts.push_back(toStd(parties.serverIdentity));
    parts.push_back(toStd(parties.chatId));
    parts.push_back(toStd(parties.senderId));
    parts.push_back(toStd(parties.recipientId));
    parts.push_back(toStd(attachmentId));
    return jsonBytes(parts);
}

QString newId() {
    return toHex(crypto::randomBytes(16));
}

PreparedAttachment finish(ordered_json descriptor, QByteArrayView plain, bool encrypt, std::string_view label,
                          const AttachmentParties& parties, const char* kind) {
    const std::string id = descriptor.at(keys::kId).get<std::string>();
    QByteArray sealed;
    // uploaded is only a view, of plain or of sealed, so sealed is declared outside the block to
    // outlive it.
    QByteArrayView uploaded = plain;
    if (encrypt) {
        // Key first, then nonce; the key lives only in this wiped buffer and in the descriptor's Base64.
        const SecretBytes key(crypto::randomBytes(crypto::kAesKeySize));
        const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
        sealed = crypto::aes256GcmSeal(key, nonce, plain, additionalData(label, parties, fromStd(id)));
        descriptor[keys::kKey] = base64Text(key.view());
        descriptor[keys::kNonce] = base64Text(nonce);
        uploaded = sealed;
    }
    // Size and digest cover the uploaded form, so the receiver can check a download before
    // decrypting it. One plain byte sealed with a 16-byte tag gives a size of 17.
    const std::string digest = toStd(toHex(crypto::sha256(uploaded)));
    descriptor[keys::kSize] = uploaded.size();
    descriptor[keys::kSha256] = digest;

    ordered_json upload = ordered_json::object();
    upload[keys::kId] = id;
    upload[keys::kChatId] = toStd(parties.chatId);
    if (kind != nullptr) upload[keys::kKind] = kind;
    upload[keys::kSize] = uploaded.size();
    upload[keys::kSha256] = digest;
    upload[keys::kData] = base64Text(uploaded);
    return PreparedAttachment(std::move(descriptor), std::move(upload));
}

ordered_json parseDescriptor(const QString& text, bool expectEncrypted, const QString& expectedId, const char* mime,
                             qint64 minSize, qint64 maxSize, const char* invalid, const char* invalidKey) {
    if (text.size() > keys::kMaxDescriptorLength || !isValidHexId(expectedId)) throw FormatError(invalid);
    ordered_json json;
    try {
        json = parseJson(text);
    } catch (const FormatError&) {
        throw FormatError(invalid);
    }
    // Seven members are version, id, mime, encrypted, size, sha256 and the kind's own; key and
    // nonce make nine. With the exact count, an extra member is refused even when the known ones
    // are valid.
    if (!json.is_object() || json.size() != (expectEncrypted ? 9u : 7u)) throw FormatError(invalid);
    const ordered_json* encrypted = optionalValue(json, keys::kEncrypted);
    const bool valid = isIntegerIn(optionalValue(json, keys::kVersion), 1, 1) &&
                       isText(optionalValue(json, keys::kId), expectedId) && encrypted != nullptr &&
                       encrypted->is_boolean() && encrypted->get<bool>() == expectEncrypted &&
                       isText(optionalValue(json, keys::kMime), QLatin1StringView(mime)) &&
                       isIntegerIn(optionalValue(json, keys::kSize), minSize, maxSize) &&
                       isDigestText(optionalValue(json, keys::kSha256));
    if (!valid) throw FormatError(invalid);
    // Checked last, so invalidKey is reported only for a descriptor whose other shared members are
    // valid.
    if (expectEncrypted && !(hasDecodedSize(optionalValue(json, keys::kKey), crypto::kAesKeySize) &&
                             hasDecodedSize(optionalValue(json, keys::kNonce), crypto::kAesGcmNonceSize))) {
        throw FormatError(invalidKey);
    }
    return json;
}

QByteArray open(QByteArray downloaded, const ordered_json& descriptor, std::string_view label,
                const AttachmentParties& parties, const char* digestMismatch) {
    // The cheap size comparison comes first and spares hashing a download of the wrong length.
    if (downloaded.size() != requireInt(descriptor, keys::kSize) ||
        toHex(crypto::sha256(downloaded)) != requireString(descriptor, keys::kSha256)) {
        throw FormatError(digestMismatch);
    }
    if (!requireBool(descriptor, keys::kEncrypted)) return downloaded;
    // parseDescriptor only tested the decoded length and kept the Base64, so the key is decoded
    // again here into a wiped buffer.
    const SecretBytes key = secretFromBase64(descriptorText(descriptor, keys::kKey));
    const SecretBytes nonce = secretFromBase64(descriptorText(descriptor, keys::kNonce));
    const QByteArray aad = additionalData(label, parties, requireString(descriptor, keys::kId));
    const SecretBytes plain = crypto::aes256GcmOpen(key, nonce.view(), downloaded, aad);
    downloaded = QByteArray();  // at most two copies of the file while handing it out
    return plain.toByteArray();
}

}  // namespace attachment
}  // namespace tarvo
