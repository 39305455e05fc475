#pragma once

#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"

// JSON Web Keys (RFC 7517, RFC 7518) of P-256 private keys: "kty" "EC", "crv"
// "P-256", and "x", "y", "d" as base64url without padding (32 bytes each).
namespace tarvo::jwk {

// The key as compact UTF-8 JSON text, members in the order kty, crv, x, y, d.
// Secret bytes: the text holds the private scalar.
SecretBytes p256PrivateKeyToJwk(const crypto::P256PrivateKey& key);

// Reads a JSON Web Key object; other members are ignored. "x" and "y" must be
// the public point of "d". Throws crypto::CryptoError("Invalid JSON Web Key").
crypto::P256PrivateKey p256PrivateKeyFromJwk(const nlohmann::ordered_json& jwk);

}  // namespace tarvo::jwk
