#include "message_pipeline/dh/jwk.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/errors.h"

namespace tarvo::jwk {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr qsizetype kCoordinateSize = 32;

[[noreturn]] void invalid() {
    throw crypto::CryptoError("Invalid JSON Web Key");
}

const std::string& member(const nlohmann::ordered_json& jwk, const char* name) {
    const auto it = jwk.find(name);
    if (it == jwk.end() || !it->is_string()) invalid();
    return it->get_ref<const std::string&>();
}

QByteArray coordinate(const nlohmann::ordered_json& jwk, const char* name) {
    QByteArray bytes;
    try {
        bytes = fromBase64Url(QString::fromStdString(member(jwk, name)));
    } catch (const FormatError&) {
        invalid();
    }
    if (bytes.size() != kCoordinateSize) invalid();
    return bytes;
}

// Like fromBase64Url, but every copy of the scalar is wiped.
SecretBytes scalar(const nlohmann::ordered_json& jwk) {
    const std::string& text = member(jwk, "d");
    const QByteArray encoded = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    auto result = QByteArray::fromBase64Encoding(encoded, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    const bool decoded = result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    SecretBytes d(std::move(result.decoded));
    if (!decoded || d.size() != crypto::kP256ScalarSize) invalid();
    // Only the canonical text of the bytes is accepted (no stray trailing bits).
    QByteArray again = QByteArray::fromRawData(d.view().data(), d.size()).toBase64(kBase64Url);
    const bool canonical = again == encoded;
    wipe(again);
    if (!canonical) invalid();
    return d;
}

}  // namespace

SecretBytes p256PrivateKeyToJwk(const crypto::P256PrivateKey& key) {
    const QByteArray point = key.publicKey();
    const SecretBytes d = key.scalar();
    QByteArray encodedD = QByteArray::fromRawData(d.view().data(), d.size()).toBase64(kBase64Url);
    // Written by hand so that no unwiped copy of "d" is left behind. base64url needs
    // no JSON escaping, so this is exactly the compact JSON text.
    QByteArray text;
    text.reserve(160);  // no reallocation, which would leave a copy in freed memory
    text.append(R"({"kty":"EC","crv":"P-256","x":")");
    text.append(point.mid(1, kCoordinateSize).toBase64(kBase64Url));
    text.append(R"(","y":")");
    text.append(point.mid(1 + kCoordinateSize, kCoordinateSize).toBase64(kBase64Url));
    text.append(R"(","d":")");
    text.append(encodedD);
    text.append(R"("})");
    wipe(encodedD);
    return SecretBytes(std::move(text));
}

crypto::P256PrivateKey p256PrivateKeyFromJwk(const nlohmann::ordered_json& jwk) {
    if (!jwk.is_object() || member(jwk, "kty") != "EC" || member(jwk, "crv") != "P-256") invalid();
    const QByteArray point = QByteArray(1, '\x04') + coordinate(jwk, "x") + coordinate(jwk, "y");
    crypto::P256PrivateKey key = crypto::P256PrivateKey::fromScalar(scalar(jwk));
    if (key.publicKey() != point) invalid();
    return key;
}

}  // namespace tarvo::jwk
