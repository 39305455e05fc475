/*
 * Seals pads into password-protected JSON vaults and opens them again, checking both what succeeds
 * and how each refusal is reported. Stored vaults show that openOtp reads files written by other
 * tools, while the later tests reopen what sealOtp and sealOtpText have just produced. Password
 * bounds and malformed fields give errors with a fixed text, a mismatch of password, server, user
 * or pad id gives an AuthenticationError, and a pad that does not list its user gives a
 * StateError. Coroutines are run to their end with await, and errorOf turns the thrown error into
 * "type: message" text for comparison.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QThreadPool>
#include <memory>
#include <nlohmann/json.hpp>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_pad.h"
#include "message_pipeline/otp/otp_vault.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"
#include "tests/support/otp_pad_files.h"
#include "tests/support/source_root.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;
using test::errorOf;

const QString kPassword = u"correct horse battery"_s;
const QString kServer = QString::fromLatin1(test::kPadServer);
const QString kPadId = QString::fromLatin1(test::kPadId);

// Vaults written with Python's hashlib and cryptography (PBKDF2, AES-GCM) for
// the one-row pad of pattern 3: one bound to alice, one bound to carol although
// the pad inside lists only alice and bob.
std::shared_ptr<const ordered_json> vaultFile(const char* name) {
    QFile file(test::sourceRoot() + u"/tests/message_pipeline/otp/data/"_s + QString::fromLatin1(name));
    // The text differs from the "StateError: Wrong pad" that the carol test expects, so a missing
    // file cannot pass for the refusal being tested.
    if (!file.open(QIODevice::ReadOnly)) throw StateError("missing test data");
    return std::make_shared<const ordered_json>(parseJson(file.readAll()));
}

// Works on a copy, so the vault shared by the cases keeps its good values. Replacing a member that
// exists leaves its position in the ordered JSON unchanged.
std::shared_ptr<const ordered_json> changed(const ordered_json& vault, const char* key, ordered_json value) {
    auto copy = std::make_shared<ordered_json>(vault);
    (*copy)[key] = std::move(value);
    return copy;
}

TEST(OtpVaultTest, OpensAVaultWrittenElsewhere) {
    const OtpPad pad = await(openOtp(vaultFile("otp_vault_alice.json"), kPassword, kServer, u"alice"_s, kPadId));
    // The expected fingerprint comes from a pad generated here with one row, so the decrypted
    // content is compared with an independent source.
    EXPECT_EQ(pad.fingerprint(), OtpPad::parse(test::padFile({.rows = 1})).fingerprint());
    EXPECT_EQ(pad.id(), kPadId);
}

TEST(OtpVaultTest, OpensOnlyForItsPasswordServerUserAndPad) {
    const auto vault = vaultFile("otp_vault_alice.json");
    struct Case {
        QString password, server, user, padId;
    };
    // Each row changes exactly one of the four inputs and keeps the other three correct, so a
    // refusal can only come from that input. The wrong password is still long enough to pass the
    // length check.
    const Case cases[] = {
        {u"wrong horse battery"_s, kServer, u"alice"_s, kPadId},
        {kPassword, u"https://other.example.org"_s, u"alice"_s, kPadId},
        {kPassword, kServer, u"bob"_s, kPadId},
        {kPassword, kServer, u"alice"_s, u"ffffffffffffffffffffffffffffffff"_s},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(await(openOtp(vault, c.password, c.server, c.user, c.padId)), crypto::AuthenticationError)
            << c.password.toStdString() << c.server.toStdString() << c.user.toStdString();
    }
}

// The name matches the one the vault was sealed for, so authentication succeeds and the refusal
// comes from comparing the decrypted pad with the request. That is why a StateError is expected
// here and not an AuthenticationError.
TEST(OtpVaultTest, RefusesAVaultThatNamesAnotherPad) {
    EXPECT_EQ(
        errorOf([] { await(openOtp(vaultFile("otp_vault_carol.json"), kPassword, kServer, u"carol"_s, kPadId)); }),
        u"StateError: Wrong pad"_s);
}

TEST(OtpVaultTest, RefusesMalformedVaultsBeforeDeriving) {
    const auto vault = vaultFile("otp_vault_alice.json");
    struct Case {
        const char* key;
        ordered_json value;
        QString error;
    };
    // A wrong length and a wrong version share one error, while a wrong JSON type and undecodable
    // Base64 have their own. The salt "AAAA" is valid Base64 but holds only 3 bytes.
    const Case cases[] = {
        {"version", 2, u"FormatError: Invalid vault"_s},
        {"nonce", "AAAAAAAAAAAAAAAAAAAAAA==", u"FormatError: Invalid vault"_s},  // 16 bytes
        {"salt", "AAAA", u"FormatError: Invalid vault"_s},
        {"salt", 5, u"TypeError: Expected a string: salt"_s},
        {"nonce", "not base64", u"FormatError: Invalid Base64"_s},
    };
    // Derivations run on the worker pool: wait for any started one to count.
    auto derivations = [] {
        QThreadPool::globalInstance()->waitForDone();
        return crypto::pbkdf2Derivations();
    };
    // The counter belongs to the whole process and other tests also derive keys, so only the
    // difference from this starting value means anything.
    const quint64 before = derivations();
    for (const Case& c : cases) {
        EXPECT_EQ(
            errorOf([&] { await(openOtp(changed(*vault, c.key, c.value), kPassword, kServer, u"alice"_s, kPadId)); }),
            c.error)
            << c.key;
        EXPECT_EQ(derivations(), before) << c.key;
    }
    // The count does see a vault that passes the checks.
    EXPECT_ANY_THROW(await(openOtp(vault, u"wrong password!"_s, kServer, u"alice"_s, kPadId)));
    // Without this step the equal counts above would also hold if the counter never moved. The
    // password used has 15 characters, so it passes the length check and costs one derivation.
    EXPECT_EQ(derivations(), before + 1);
}

TEST(OtpVaultTest, PasswordBounds) {
    const OtpPad pad = OtpPad::parse(test::padFile({.rows = 1}));
    const QString refused = u"ArgumentError: Password must contain at least 12 characters"_s;
    const QString emoji = u"\U0001F600"_s;
    // The lower bound counts code points: 11 emoji are 22 UTF-16 units and 44 UTF-8 bytes, yet
    // still too short. The last two entries are too long, at 1025 and 1026 bytes in UTF-8, and get
    // the same message.
    for (const QString& password :
         {u"elevenchars"_s, emoji.repeated(11), u"x"_s.repeated(1025), u"\u00e4"_s.repeated(513)}) {
        EXPECT_EQ(errorOf([&] { await(sealOtp(pad, password, u"alice"_s)); }), refused) << password.size();
        // An early derivation keeps the refusal for whoever awaits it.
        QCoro::Task<OtpVaultKey> deriving = deriveOtpVaultKey(password);
        // The task was created outside errorOf, so a refusal thrown by the call itself would end
        // the test. It has to be stored in the task and appear only here.
        EXPECT_EQ(errorOf([&] { await(std::move(deriving)); }), refused) << password.size();
        EXPECT_EQ(
            errorOf([&] { await(openOtp(vaultFile("otp_vault_alice.json"), password, kServer, u"alice"_s, kPadId)); }),
            refused);
    }
}

TEST(OtpVaultTest, EachSealIsFreshAndOpens) {
    const OtpPad pad = OtpPad::parse(test::padFile());
    // Twelve code points outside ASCII: 24 bytes, still a valid password.
    const QString password = u"\u00e4"_s.repeated(12);
    const ordered_json first = await(sealOtp(pad, password, u"bob"_s));
    const ordered_json second = await(sealOtp(pad, password, u"bob"_s));
    std::vector<std::string> keys;
    // Ordered JSON iterates in insertion order, so this comparison fixes the order of the members
    // as well as their names.
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "salt", "nonce", "ciphertext"}));
    EXPECT_EQ(first["version"], 1);
    // Pad, password and user are the same for both seals, so the differences must come from a new
    // salt and nonce each time.
    for (const char* key : {"salt", "nonce", "ciphertext"}) EXPECT_NE(first[key], second[key]) << key;
    for (const ordered_json& vault : {first, second}) {
        const OtpPad opened =
            await(openOtp(std::make_shared<const ordered_json>(vault), password, kServer, u"bob"_s, kPadId));
        EXPECT_EQ(opened.fingerprint(), pad.fingerprint());
        EXPECT_EQ(opened.row(1, 2), pad.row(1, 2));
    }
}

TEST(OtpVaultTest, AVaultTextSealedUnderAnEarlyKeyIsTheMapsOwnTextAndOpens) {
    const OtpPad pad = OtpPad::parse(test::padFile());
    const QString password = u"correct horse battery"_s;
    // Each text gets a key from its own derivation, although the password is the same. The key is
    // handed over as a temporary and is not used for a second seal.
    const QByteArray first = await(sealOtpText(pad, await(deriveOtpVaultKey(password)), u"bob"_s));
    const QByteArray second = await(sealOtpText(pad, await(deriveOtpVaultKey(password)), u"bob"_s));
    EXPECT_NE(first, second);
    for (const QByteArray& text : {first, second}) {
        const ordered_json vault = parseJson(text);
        // Exactly what writing the map gives, so its digest is the file's.
        EXPECT_EQ(jsonBytes(vault), text);
        std::vector<std::string> keys;
        for (const auto& [key, value] : vault.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"version", "salt", "nonce", "ciphertext"}));
        const OtpPad opened =
            await(openOtp(std::make_shared<const ordered_json>(vault), password, kServer, u"bob"_s, kPadId));
        EXPECT_EQ(opened.fingerprint(), pad.fingerprint());
        EXPECT_EQ(opened.row(0, 1), pad.row(0, 1));
    }
    // Bound to the user it was sealed for.
    EXPECT_THROW(
        await(openOtp(std::make_shared<const ordered_json>(parseJson(first)), password, kServer, u"alice"_s, kPadId)),
        crypto::AuthenticationError);
}

}  // namespace
}  // namespace tarvo
