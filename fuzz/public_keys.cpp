// Public key texts, raw points and JSON Web Keys.
#include "fuzz/fuzz_support.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/dh/jwk.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"

// The three blocks catch separately, so an input rejected as key text still reaches the raw point
// and JWK parsers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::bytesOf(data, size);
    // Invalid UTF-8 turns into replacement characters here, so the raw and JSON parsers below take
    // the original bytes instead.
    const QString text = QString::fromUtf8(bytes);
    try {
        fuzz::await(validateDhPublicKey(text));
        publicFingerprint(text);
    } catch (const Error&) {
    }
    try {
        crypto::P256PublicKey::fromRaw(bytes);
    } catch (const Error&) {
    }
    try {
        nlohmann::ordered_json jwk = parseJson(bytes);
        // This reads jwk, so it has to precede the call that moves it away.
        jwk::p256PrivateKeyFromJwk(jwk);
        fuzz::await(DhIdentity::fromJwk(std::move(jwk), fuzz::identity(1).publicKey()));
    } catch (const Error&) {
    }
    return 0;
}
