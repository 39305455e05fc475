#!/usr/bin/env python3
"""Known-answer vectors for Diffie-Hellman sealing and the key vault.

Computed with an independent implementation (the pyca/cryptography package) from
fixed keys, salts and nonces. dh_transform_test.cpp and dh_vault_test.cpp hold the
output; run this script again only when a vector is to be added.
"""
import base64
import hashlib
import json
import struct

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

KDF_INFO_LABEL = b"tarvo-dh-p256-hkdf-sha256-aes-gcm-v1"
CONTEXT_LABEL = "tarvo-dh-context-v"
ENVELOPE_LABEL = "tarvo-dh-envelope"
VAULT_LABEL = "tarvo-dh-vault"

# RFC 5903 section 8.1 scalars.
ALICE_D = 0xC88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433
BOB_D = 0xC6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def key(d):
    private = ec.derive_private_key(d, ec.SECP256R1())
    point = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    return private, point.hex()


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def jwk_text(d, public_hex):
    point = bytes.fromhex(public_hex)
    return compact({"kty": "EC", "crv": "P-256", "x": b64url(point[1:33]), "y": b64url(point[33:]),
                    "d": b64url(d.to_bytes(32, "big"))}).encode()


def seal_message(private, own, peer, sender, recipient, cmid, content_type, chat, salt, nonce, plaintext):
    version = 2 if chat else 1
    context = CONTEXT_LABEL + str(version) + ":" + compact([sender, recipient, cmid, content_type] + ([chat] if chat else []))
    context_bytes = context.encode()
    low, high = sorted([own, peer])
    info = KDF_INFO_LABEL + b"\0" + bytes.fromhex(low) + bytes.fromhex(high) + struct.pack(">I", len(context_bytes)) + context_bytes
    shared = private.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(peer)))
    aes_key = HKDF(hashes.SHA256(), 32, salt, info).derive(shared)
    aad = compact([ENVELOPE_LABEL, 1, "vex-dh-p256", version, sender, recipient, cmid, content_type,
                   own, peer, salt.hex()] + ([chat] if chat else [])).encode()
    return nonce + AESGCM(aes_key).encrypt(nonce, plaintext, aad)


def seal_vault(d, public_hex, password, server, user, salt, nonce):
    """public_hex names the vault's key; the sealed JSON Web Key is always the full key of d."""
    vault = {"version": 1, "server": server, "user_id": user, "public_key": public_hex, "iterations": 600000,
             "salt": base64.b64encode(salt).decode(), "nonce": base64.b64encode(nonce).decode()}
    vault_key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 600000, 32)
    aad = compact([VAULT_LABEL, 1, server, user, public_hex]).encode()
    jwk = jwk_text(d, key(d)[1])
    vault["ciphertext"] = base64.b64encode(AESGCM(vault_key).encrypt(nonce, jwk, aad)).decode()
    return vault


alice, alice_public = key(ALICE_D)
bob, bob_public = key(BOB_D)
print("alice public", alice_public)
print("bob public", bob_public)
print("alice jwk", jwk_text(ALICE_D, alice_public).decode())

print("v2 alice->bob", seal_message(alice, alice_public, bob_public, "alice", "bob", "0123456789abcdef0123456789abcdef",
                                    "text/plain; charset=utf-8", "fedcba9876543210fedcba9876543210",
                                    bytes(range(0x00, 0x20)), bytes(range(0xa0, 0xac)), b"Hello, Bob!").hex())
print("v1 bob->alice", seal_message(bob, bob_public, alice_public, "bob", "alice", "00112233445566778899aabbccddeeff",
                                    'text/plain; name="grüße"', "",
                                    bytes(range(0x40, 0x60)), bytes(range(0xc0, 0xcc)), "Grüße, Alice".encode()).hex())

password, server = "correct horse battery staple", "https://chat.example.org"
salt, nonce = bytes(range(0x10, 0x30)), bytes(range(0x30, 0x3c))
vault = seal_vault(ALICE_D, alice_public, password, server, "alice", salt, nonce)
print("vault", compact(vault))
print("backup", "tarvo-dh-backup-v1:" + base64.b64encode(compact(vault).encode()).decode())
# Alice's public key, Bob's private part, sealed with the right additional data.
print("mismatch ciphertext", seal_vault(BOB_D, alice_public, password, server, "alice", salt, nonce)["ciphertext"])
