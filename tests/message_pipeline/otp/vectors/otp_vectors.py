#!/usr/bin/env python3
"""Known-answer vectors for the pad transform and the pad vault.

Computed with an independent implementation (hashlib and hmac from the standard
library, AES-GCM from the pyca/cryptography package) from the tests' fixed pad:
material byte i = (i * 31 + pattern * 101 + 7) & 0xff, pattern 3, as
tests/support/otp_pad_files.cpp makes it. otp_pad_test.cpp and
otp_transform_test.cpp hold the printed values; the two vaults are
tests/message_pipeline/otp/data/otp_vault_*.json.

Usage: otp_vectors.py            print the values
       otp_vectors.py --check    compare them with the repository's tests and files
"""
import base64
import hashlib
import hmac
import json
import pathlib
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PAD_ID = "0123456789abcdef0123456789abcdef"
SERVER = "https://chat.example.org"
CHAT = "00112233445566778899aabbccddeeff"
ROW_BYTES = 4132
PAD_BYTES = 4100
FRAME_MESSAGE = 4096

TRANSFORM_ID = "tarvo-otp"
VAULT_LABEL = "tarvo-otp-vault"
VAULT_ITERATIONS = 600000


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def material(rows, pattern=3):
    return bytes((i * 31 + pattern * 101 + 7) & 0xFF for i in range(rows * 2 * ROW_BYTES))


def pad_text(rows, pattern=3):
    """The pad file as the tests write it: compact JSON in the file's key order."""
    return compact({"format": "tarvo-otp-v1", "pad_id": PAD_ID, "users": ["alice", "bob"], "rows": rows,
                    "row_bytes": ROW_BYTES, "server": SERVER,
                    "material": base64.b64encode(material(rows, pattern)).decode()})


def row(mat, rows, direction, n):
    start = (direction * rows + n - 1) * ROW_BYTES
    return mat[start:start + ROW_BYTES]


def mac_header(chat, direction, n, sender, recipient, message_id, content_type):
    return compact([TRANSFORM_ID, 1, SERVER, PAD_ID, chat, direction, n, 1, sender, recipient, message_id,
                    content_type]).encode()


def seal(mat, rows, message, users, sender, recipient, message_id, content_type, n):
    direction = users.index(sender)
    r = row(mat, rows, direction, n)
    frame = struct.pack(">I", len(message)) + message + bytes(FRAME_MESSAGE - len(message))
    cipher = bytes(a ^ b for a, b in zip(frame, r[:PAD_BYTES]))
    header = mac_header(CHAT, direction, n, sender, recipient, message_id, content_type)
    tag = hmac.new(r[PAD_BYTES:], header + cipher, hashlib.sha256).digest()
    digest = hashlib.sha256(header + cipher + tag).hexdigest()
    return cipher + tag, digest


def vault(rows, password, user, salt, nonce):
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, VAULT_ITERATIONS, 32)
    aad = compact([VAULT_LABEL, 1, SERVER, user, PAD_ID]).encode()
    sealed = AESGCM(key).encrypt(nonce, pad_text(rows).encode(), aad)
    return {"version": 1, "salt": base64.b64encode(salt).decode(), "nonce": base64.b64encode(nonce).decode(),
            "ciphertext": base64.b64encode(sealed).decode()}


def open_vault(stored, password, user):
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), base64.b64decode(stored["salt"]), VAULT_ITERATIONS, 32)
    aad = compact([VAULT_LABEL, 1, SERVER, user, PAD_ID]).encode()
    return AESGCM(key).decrypt(base64.b64decode(stored["nonce"]), base64.b64decode(stored["ciphertext"]), aad)


def vectors():
    one = material(1)
    sealed, digest = seal(one, 1, b"hello, pad", ["alice", "bob"], "bob", "alice",
                          "ffeeddccbbaa99887766554433221100", "text/plain; charset=utf-8", 1)
    values = {
        "pad fingerprint (1 row)": hashlib.sha256(one).hexdigest(),
        "sealed sha256 (bob to alice, row 1)": hashlib.sha256(sealed).hexdigest(),
        "sealed mac": sealed[PAD_BYTES:].hex(),
        "consume digest": digest,
    }
    # Fixed salt and nonce; the carol vault holds the same alice-and-bob pad but is
    # bound to carol, so it authenticates for her and then names the wrong pad.
    password, salt, nonce = "correct horse battery", bytes(range(32)), b"defghijklmno"
    vaults = {user: vault(1, password, user, salt, nonce) for user in ("alice", "carol")}
    return values, vaults, password


def check(values, vaults, password):
    root = pathlib.Path(__file__).resolve().parents[4]
    sources = "".join((root / "tests/message_pipeline/otp" / name).read_text()
                      for name in ("otp_pad_test.cpp", "otp_transform_test.cpp"))
    failed = False
    for name, value in values.items():
        found = f'"{value}"' in sources
        failed |= not found
        print(("ok      " if found else "MISSING ") + name)
    for user, expected in vaults.items():
        path = root / f"tests/message_pipeline/otp/data/otp_vault_{user}.json"
        stored = json.loads(path.read_text())
        same = stored == expected
        opens = open_vault(stored, password, user) == pad_text(1).encode()
        failed |= not (same and opens)
        print(("ok      " if same and opens else "DIFFERS ") + path.name)
    return 1 if failed else 0


def main():
    values, vaults, password = vectors()
    if sys.argv[1:] == ["--check"]:
        return check(values, vaults, password)
    for name, value in values.items():
        print(name, value)
    for user, stored in vaults.items():
        print(f"otp_vault_{user}.json", compact(stored))
    return 0


if __name__ == "__main__":
    sys.exit(main())
