/*
 * Covers the ways a private key is stored and restored: a password-sealed JSON vault, a backup
 * text around that vault, and a JSON Web Key. Sealing derives a key from the password and encrypts
 * the private part; opening first checks the fields, then derives, decrypts and compares the key
 * pair. A fixed vault serves as the valid starting point, and most failures alter one field of it.
 * A count of derivations shows whether a refusal came before the expensive step.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QThreadPool>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/dh/dh_identity.h"
#include "message_pipeline/dh/jwk.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tests/message_pipeline/dh/dh_test_keys.h"
#include "tests/support/async.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;

const QString kPassword = u"correct horse battery staple"_s;
// Server and user must equal the fields stored in kVault, otherwise opening stops before the
// password is tried.
const QString kServer = u"https://chat.example.org"_s;
const QString kUser = u"alice"_s;

// Alice's key sealed by the reference implementation (vectors/dh_vectors.py):
// 600000 iterations, salt bytes 0x10..0x2f, nonce bytes 0x30..0x3b.
constexpr char kVault[] =
    R"({"version":1,"server":"https://chat.example.org","user_id":"alice","public_key":"04dad0b65394221cf9b051e1fe)"
    R"(ca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3",)"
    R"("iterations":600000,"salt":"EBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8=","nonce":"MDEyMzQ1Njc4OTo7",)"
    R"("ciphertext":"yoGtbYqvc/SWFAIx67uBY95Gb2XBUxlqtCaWiGYE6JmyWY6zSjqmQVj8xcA4Q7ULHuGp5dMG0hV4aWgJPze2Q9+vpzLSaZ)"
    R"(3MleZXbzX+mJNMQvQ0ycTpFdH0hpnV1ONyYkH38C56BA13upa8YqX7AAnIwnpQuXhoWHnaoQ+82X52LLFuNk0rkfdRtTCp3brjgLhE7pjC06)"
    R"(rOTa0UB/T5Jsh3hxOX3Udm8wkFn/k56kFzSEjWyMl/zYlXXn1Mumt5"})";
// The same vault with Bob's whole JSON Web Key inside, sealed with Alice's additional data.
constexpr char kMismatchCiphertext[] =
    "yoGtbYqvc/SWFAIx67uBY95Gb2XBUxlqtCaWiGYE6JuVKYuzEAWGOFj24dYRaNsRNumsm9on40xlYBwYPz2NTKvAoiq0cJH//upXbzX+mJNMQewF"
    "1O/rNcDkgOPAyq9caWb59wx2BzIt1amSZbC9FBTSpSpGkDhOW1mcnw+82X52LLFvClgK8P18mgO+i4/Jp6dW8sfi6NbScbI9LKXIZrhDqhiR41Zi"
    "rDQD7tE56kEkSEjDFLU3AdirMamXdMrD";
constexpr char kBackup[] =
    "tarvo-dh-backup-v1:eyJ2ZXJzaW9uIjoxLCJzZXJ2ZXIiOiJodHRwczovL2NoYXQuZXhhbXBsZS5vcmciLCJ1c2VyX2lkIjoiYWxpY2UiLCJwdW"
    "JsaWNfa2V5IjoiMDRkYWQwYjY1Mzk0MjIxY2Y5YjA1MWUxZmVjYTU3ODdkMDk4ZGZlNjM3ZmM5MGI5ZWY5NDVkMGMzNzcyNTgxMTgwNTI3MWEwND"
    "YxY2RiODI1MmQ2MWYxYzQ1NmZhM2U1OWFiMWY0NWIzM2FjY2Y1ZjU4Mzg5ZTA1NzdiODk5MGJiMyIsIml0ZXJhdGlvbnMiOjYwMDAwMCwic2FsdC"
    "I6IkVCRVNFeFFWRmhjWUdSb2JIQjBlSHlBaElpTWtKU1luS0NrcUt5d3RMaTg9Iiwibm9uY2UiOiJNREV5TXpRMU5qYzRPVG83IiwiY2lwaGVydG"
    "V4dCI6InlvR3RiWXF2Yy9TV0ZBSXg2N3VCWTk1R2IyWEJVeGxxdENhV2lHWUU2Sm15V1k2elNqcW1RVmo4eGNBNFE3VUxIdUdwNWRNRzBoVjRhV2"
    "dKUHplMlE5K3ZwekxTYVozTWxlWlhielgrbUpOTVF2UTB5Y1RwRmRIMGhwblYxT055WWtIMzhDNTZCQTEzdXBhOFlxWDdBQW5Jd25wUXVYaG9XSG"
    "5hb1ErODJYNTJMTEZ1TmswcmtmZFJ0VENwM2JyamdMaEU3cGpDMDZyT1RhMFVCL1Q1SnNoM2h4T1gzVWRtOHdrRm4vazU2a0Z6U0VqV3lNbC96WW"
    "xYWG4xTXVtdDUifQ==";

// Parses a new copy on every call, so a test can alter its vault without affecting the others.
ordered_json referenceVault() {
    return parseJson(QByteArray(kVault));
}

// Every case below costs one 600000-iteration derivation; keep them few.
TEST(DhVaultTest, SealsAndOpensExactlyAsTheReference) {
    // Salt first, then nonce, in the order sealing asks for them. With both fixed, the whole vault
    // text is reproducible.
    test::FixedRandom random{{test::byteRange(0x10, 0x30), test::byteRange(0x30, 0x3c)}};
    const ordered_json sealed =
        test::await(DhIdentity::seal(test::alice(), kPassword, kServer, kUser, random.source()));
    // Compares text, not parsed values, so field order and number format count too. That works
    // because ordered_json keeps the order of insertion.
    EXPECT_EQ(jsonText(sealed), QString::fromLatin1(kVault));

    const DhIdentity opened = test::await(DhIdentity::open(referenceVault(), kPassword, kServer, kUser));
    EXPECT_EQ(opened.publicKey(), test::kAlicePublic);
    EXPECT_TRUE(opened.privateKey().scalar() == test::alice().privateKey().scalar());
}

// An empty message stands for an expected authentication failure; any other value is the exact
// text of the expected error. The authentication handler comes first so that such a failure is
// judged by its type and not by its text.
void expectFailure(const ordered_json& vault, const QString& password, const char* name, const QString& message) {
    try {
        test::await(DhIdentity::open(vault, password, kServer, kUser));
        ADD_FAILURE() << name << ": opened";
    } catch (const crypto::AuthenticationError&) {
        EXPECT_TRUE(message.isEmpty()) << name << ": authentication failed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), message) << name;
    }
}

TEST(DhVaultTest, WrongPasswordAlteredKeyAndForeignPrivatePartFail) {
    expectFailure(referenceVault(), u"correct horse battery stable"_s, "wrong password", {});
    ordered_json replaced = referenceVault();
    // The new key is itself valid, yet the result is a failed authentication: the public key is
    // covered by the tag and cannot be exchanged without the password.
    replaced["public_key"] = test::kBobPublic.toStdString();
    expectFailure(replaced, kPassword, "public key replaced", {});
    ordered_json foreign = referenceVault();
    // Here decryption succeeds, because password and additional data are right. Only the later
    // comparison of the private part with the stated public key can catch it.
    foreign["ciphertext"] = kMismatchCiphertext;
    expectFailure(foreign, kPassword, "foreign private part", u"Key pair mismatch"_s);
}

TEST(DhVaultTest, RefusesBeforeAnyDerivation) {
    // Neither version nor iterations are in the additional data: only the explicit
    // checks stop these (a derivation would open them).
    auto with = [](const char* key, ordered_json value) {
        // Replaces an existing field in place or appends a new one such as "note"; everything else
        // stays valid.
        ordered_json vault = referenceVault();
        vault[key] = std::move(value);
        return vault;
    };
    struct Case {
        const char* name;
        ordered_json vault;
        QString password;
    };
    // Version 1.0 equals 1 as a number, so only a check of the JSON type refuses it. The iteration
    // count must match exactly, hence one case on either side. The short salt and nonce are
    // correct Base64 that decodes to one byte too few.
    const Case cases[] = {
        {"version 2", with("version", 2), kPassword},
        {"version 1.0", with("version", 1.0), kPassword},
        {"600001 iterations", with("iterations", 600001), kPassword},
        {"599999 iterations", with("iterations", 599999), kPassword},
        {"iterations as text", with("iterations", "600000"), kPassword},
        {"other server", with("server", "https://other.example.org"), kPassword},
        {"other user", with("user_id", "bob"), kPassword},
        {"salt of 31 bytes", with("salt", "EBXANiBUCejSPHuaAQ1eBlMsVjQqJIQwROspWrmpZc=="), kPassword},
        {"nonce of 11 bytes", with("nonce", "MDYlEvZ4Avz1UHd="), kPassword},
        {"vault text too long", with("note", std::string(16384, 'x')), kPassword},
        {"password of 1025 units", referenceVault(), QString(1025, u'p')},
        {"not an object", ordered_json::array(), kPassword},
    };
    // Derivations run on the worker pool: wait for any started one to count.
    auto derivations = [] {
        // A derivation started by mistake could still be running when open has already failed;
        // without this wait it might be counted too late and the test would pass.
        QThreadPool::globalInstance()->waitForDone();
        return crypto::pbkdf2Derivations();
    };
    // The counter also includes derivations of earlier tests in the same process, so only
    // differences from this value mean anything.
    const quint64 before = derivations();
    for (const Case& c : cases) {
        expectFailure(c.vault, c.password, c.name, u"Invalid key vault"_s);
        EXPECT_EQ(derivations(), before) << c.name;
    }
    expectFailure(with("salt", 5), kPassword, "salt not a text", u"Invalid JSON field \"salt\": expected a string"_s);
    // The 11-byte nonce from above without its padding: 15 characters instead of 16. It is refused
    // as Base64 before its length matters, so the message differs.
    expectFailure(with("nonce", "MDEyMzQ1Njc4OTo"), kPassword, "nonce not Base64", u"Invalid Base64"_s);
    EXPECT_EQ(derivations(), before);
    // The count does see a vault that passes the checks.
    expectFailure(referenceVault(), u"correct horse battery stable"_s, "wrong password", {});
    // Proves that the counter works: without this, the unchanged counts above would also be seen
    // if it never moved.
    EXPECT_EQ(derivations(), before + 1);
}

TEST(DhVaultTest, PasswordBoundsWhenSealing) {
    const DhIdentity identity = test::await(DhIdentity::generate());
    // The lower bound counts code points and the upper one encoded bytes, so each password breaks
    // one of the two limits.
    const QString cases[] = {u"elevenchars"_s, QString(600, QChar(0xe9))};  // 11 code points; 1200 UTF-8 bytes
    for (const QString& password : cases) {
        try {
            test::await(DhIdentity::seal(identity, password, kServer, kUser));
            ADD_FAILURE() << password.size() << " accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), u"Key password length"_s);
        }
    }
    // Twelve emoji: 24 UTF-16 units but 12 code points, so just long enough.
    QString emoji;
    // fromUcs4 turns the single code point into a surrogate pair, adding two units per round.
    for (int i = 0; i < 12; ++i) emoji += QString::fromUcs4(U"\U0001F511", 1);
    const ordered_json vault = test::await(DhIdentity::seal(identity, emoji, kServer, kUser));
    const DhIdentity opened = test::await(DhIdentity::open(vault, emoji, kServer, kUser));
    EXPECT_EQ(opened.publicKey(), identity.publicKey());
}

TEST(DhVaultTest, BackupTextCarriesTheVaultText) {
    // The backup is a fixed prefix followed by the Base64 form of the vault's JSON text, so it
    // needs no password to make or read and stays encrypted inside.
    EXPECT_EQ(dhBackupText(referenceVault()), QString::fromLatin1(kBackup));
    EXPECT_EQ(dhVaultFromBackupText(QString::fromLatin1(kBackup)), referenceVault());
    // Checks the text as well as the value: field order must survive the round trip.
    EXPECT_EQ(jsonText(dhVaultFromBackupText(QString::fromLatin1(kBackup))), QString::fromLatin1(kVault));

    // The prefix must match from the first character, and surrounding space is not trimmed.
    // Dropping the last character leaves the Base64 padding incomplete.
    EXPECT_THROW(dhVaultFromBackupText(QString::fromLatin1(kBackup).mid(1)), FormatError);
    EXPECT_THROW(dhVaultFromBackupText(u" "_s + QString::fromLatin1(kBackup)), FormatError);
    EXPECT_THROW(dhVaultFromBackupText(QString::fromLatin1(kBackup).chopped(1)), FormatError);
    // Decodes and parses correctly but is an array, so it fails by type and not by format.
    EXPECT_THROW(dhVaultFromBackupText(u"tarvo-dh-backup-v1:WzFd"_s), TypeError);    // "[1]"
    // Decodes to the single byte ff, which cannot occur in UTF-8.
    EXPECT_THROW(dhVaultFromBackupText(u"tarvo-dh-backup-v1:/w=="_s), FormatError);  // not UTF-8
}

TEST(DhVaultTest, FromJwkChecksThePair) {
    const ordered_json jwk = parseJson(jwk::p256PrivateKeyToJwk(test::alice().privateKey()).toByteArray());
    EXPECT_EQ(test::await(DhIdentity::fromJwk(jwk, test::kAlicePublic)).publicKey(), test::kAlicePublic);
    try {
        // The JWK is still consistent in itself; the refusal comes from comparing it with the
        // separately supplied public key.
        test::await(DhIdentity::fromJwk(jwk, test::kBobPublic));
        FAIL() << "accepted another public key";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), u"Key pair mismatch"_s);
    }
}

}  // namespace
}  // namespace tarvo
