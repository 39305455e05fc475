/*
 * Checks that P-256 private keys turn into JWK text and back without loss, and that malformed JWKs
 * are refused. The tests share one reference key: export must give its exact text, import must
 * recover its public key, and most refusal cases are that key's JWK with one member changed or
 * removed.
 */
#include "message_pipeline/dh/jwk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tests/message_pipeline/dh/dh_test_keys.h"

namespace tarvo::jwk {
namespace {

using nlohmann::ordered_json;

// From the reference implementation (vectors/dh_vectors.py).
constexpr char kAliceJwk[] =
    R"({"kty":"EC","crv":"P-256","x":"2tC2U5QiHPmwUeH-yleH0Jjf5jf8kLnvlF0MN3JYEYA",)"
    R"("y":"UnGgRhzbglLWHxxFb6PlmrH0WzOsz19YOJ4Fd7iZC7M","d":"yI8B9RDZrD9wopLaojFt5UTpqriv6EBJxiqcV4YtFDM"})";

TEST(JwkTest, ExportsTheCompactReferenceText) {
    // The comparison is byte for byte, so the member order (kty, crv, x, y, d) and the absence of
    // white space and Base64 padding count too.
    EXPECT_EQ(p256PrivateKeyToJwk(test::alice().privateKey()).toByteArray(), QByteArray(kAliceJwk));
}

TEST(JwkTest, ImportsAndToleratesOtherMembers) {
    ordered_json jwk = parseJson(QByteArray(kAliceJwk));
    jwk["ext"] = true;
    jwk["key_ops"] = ordered_json::array({"deriveBits"});
    EXPECT_EQ(hexBytes(p256PrivateKeyFromJwk(jwk).publicKey()), test::kAlicePublic);
    // A fresh key survives the round trip (scalars with a leading zero byte included).
    for (int i = 0; i < 8; ++i) {
        const auto key = crypto::P256PrivateKey::generate();
        const auto back = p256PrivateKeyFromJwk(parseJson(p256PrivateKeyToJwk(key).toByteArray()));
        EXPECT_EQ(back.publicKey(), key.publicKey());
    }
}

TEST(JwkTest, RefusesMalformedKeys) {
    const ordered_json good = parseJson(QByteArray(kAliceJwk));
    // Bob's d is valid by itself but does not belong to Alice's x and y, so checking each member
    // alone would not catch the mismatch.
    const ordered_json bobJwk = parseJson(p256PrivateKeyToJwk(test::bob().privateKey()).toByteArray());
    auto with = [&](const char* key, ordered_json value) {
        ordered_json changed = good;
        changed[key] = std::move(value);
        return changed;
    };
    auto without = [&](const char* key) {
        ordered_json changed = good;
        changed.erase(key);
        return changed;
    };
    // A 32-byte scalar takes 43 base64url characters: 258 bits for 256, so the last one has two
    // unused bits. The reference ends in M (12, 001100) with both clear; N (13, 001101) sets one
    // of them.
    const std::string d = good["d"].get<std::string>();
    struct Case {
        const char* name;
        ordered_json jwk;
    };
    const Case cases[] = {
        {"not an object", ordered_json::array()},
        {"RSA", with("kty", "RSA")},
        {"P-384", with("crv", "P-384")},
        {"no d", without("d")},
        {"no x", without("x")},
        {"d not a text", with("d", 5)},
        {"d padded", with("d", d + "=")},
        {"d standard alphabet", with("d", "yI8B9RDZrD9wopLaojFt5UTpqriv6EBJxiqcV4YtFDM+")},
        {"d short", with("d", d.substr(0, 42))},
        {"d with stray bits", with("d", d.substr(0, 42) + "N")},
        {"d zero", with("d", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")},
        {"x and y of another key", with("d", bobJwk["d"])},
    };
    for (const Case& c : cases) EXPECT_THROW(p256PrivateKeyFromJwk(c.jwk), crypto::CryptoError) << c.name;
}

}  // namespace
}  // namespace tarvo::jwk
