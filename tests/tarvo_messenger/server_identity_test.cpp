/*
 * Checks how a typed server address becomes one fixed text and how that text names a server, an
 * account and a stored preference. Normalising comes first: it either yields an https origin or
 * throws. Two built-in origins stand for one server: the endpoint is the address in use, while the
 * identity goes into account names and digests. The preferences put both parts together, because
 * saving and reading each pass the address through the same rules.
 */
#include "tarvo_messenger/server_identity.h"

#include <gtest/gtest.h>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/server_preferences.h"
#include "tests/support/async.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(NormalizeServerUrlTest, AcceptsHttpsOriginsInOneForm) {
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {u"  HTTPS://Chat.Example.COM:443/ \t"_s, u"https://chat.example.com"_s},
        {u"https://chat.example.com:8443"_s, u"https://chat.example.com:8443"_s},
        {u"https://chat.example.com:8443/"_s, u"https://chat.example.com:8443"_s},
        {u"\uFEFFhttps://10.0.0.7\u3000"_s, u"https://10.0.0.7"_s},
        {u"https://[2001:DB8:0:0::1]:9000"_s, u"https://[2001:db8::1]:9000"_s},
        {u"https://B\u00DCCHER.example"_s, u"https://xn--bcher-kva.example"_s},
        {u"https://xn--bcher-kva.example"_s, u"https://xn--bcher-kva.example"_s},
        {QString::fromLatin1(kIdentityServerOrigin), QString::fromLatin1(kDefaultServerOrigin)},
        {QString::fromLatin1(kIdentityServerOrigin) + u"/"_s, QString::fromLatin1(kDefaultServerOrigin)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalizeServerUrl(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(NormalizeServerUrlTest, RefusesAnythingButAnHttpsOrigin) {
    // Empty parts count as parts: a bare "?", "#" or "@" is refused just like one with text behind
    // it, and "//" is a path where a single "/" is not.
    const QString refused[] = {
        u"http://chat.example.com"_s,
        u"https://user@chat.example.com"_s,
        u"https://user:pw@chat.example.com"_s,
        u"https://@chat.example.com"_s,
        u"https://chat.example.com/api"_s,
        u"https://chat.example.com//"_s,
        u"https://chat.example.com?x=1"_s,
        u"https://chat.example.com?"_s,
        u"https://chat.example.com/?"_s,
        u"https://chat.example.com#top"_s,
        u"https://chat.example.com#"_s,
        u"chat.example.com"_s,
        u"chat.example.com:443"_s,
        u"https://"_s,
        u""_s,
    };
    for (const QString& address : refused) {
        try {
            normalizeServerUrl(address);
            ADD_FAILURE() << "accepted " << address.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_STREQ(error.what(), "Use HTTPS server origin") << address.toStdString();
        } catch (const FormatError&) {
            ADD_FAILURE() << "format error for " << address.toStdString();
        }
    }
}

TEST(NormalizeServerUrlTest, TextThatIsNoUriIsAFormatError) {
    // Port 99999 is above the largest port, 65535, and the second address never closes its
    // bracket. Neither can be parsed, which is a different error from a readable address of the
    // wrong kind.
    EXPECT_THROW(normalizeServerUrl(u"https://chat.example.com:99999"_s), FormatError);
    EXPECT_THROW(normalizeServerUrl(u"https://[::1"_s), FormatError);
}

TEST(ServerIdentityTest, BuiltInOriginsAreOneServer) {
    const QString endpoint = QString::fromLatin1(kDefaultServerOrigin);
    const QString identity = QString::fromLatin1(kIdentityServerOrigin);
    const QString other = u"https://other.example"_s;
    EXPECT_NE(endpoint, identity);
    EXPECT_EQ(defaultApiUrl(), endpoint);
    EXPECT_EQ(serverIdentity(endpoint), identity);
    EXPECT_EQ(serverIdentity(identity), identity);
    // An address that is not built in passes through both mappings unchanged.
    EXPECT_EQ(serverIdentity(other), other);
    EXPECT_EQ(serverEndpoint(identity), endpoint);
    EXPECT_EQ(serverEndpoint(other), other);
    EXPECT_TRUE(sameServer(endpoint, identity));
    EXPECT_TRUE(sameServer(identity, endpoint));
    EXPECT_FALSE(sameServer(endpoint, other));
    EXPECT_FALSE(sameServer(other, identity));
}

TEST(ServerIdentityTest, AccountIdentityDigestIsTheSameForBothBuiltInOrigins) {
    const QString endpoint = QString::fromLatin1(kDefaultServerOrigin);
    const QString identity = QString::fromLatin1(kIdentityServerOrigin);
    // The digest input is the identity origin, a newline and the user name, so an account keeps
    // its digest whichever built-in origin was given.
    EXPECT_EQ(accountIdentityText(endpoint, u"alice"_s), identity + u"\nalice"_s);
    EXPECT_EQ(accountIdentityDigest(endpoint, u"alice"_s), accountIdentityDigest(identity, u"alice"_s));
    EXPECT_NE(accountIdentityDigest(endpoint, u"alice"_s), accountIdentityDigest(endpoint, u"bob"_s));
    // Independently computed: printf 'https://chat.example.com\nalice' | sha256sum
    EXPECT_EQ(accountIdentityDigest(u"https://chat.example.com"_s, u"alice"_s),
              u"705d66889252c0c9a147ba4d3733ad45042f315c795534c90eebe61045d55eac"_s);
}

TEST(ServerPreferencesTest, SavesTheNormalisedOriginAndReadsItBack) {
    MemorySecureStore store;
    auto preferences = serverPreferences(store);
    EXPECT_EQ(test::await(preferences->read()), std::nullopt);

    test::await(preferences->save(u" https://Chat.Example.com/ "_s));
    EXPECT_EQ(store.values().value(u"tarvo-server-v1"_s), u"https://chat.example.com"_s);
    EXPECT_EQ(test::await(preferences->read()), u"https://chat.example.com"_s);

    // The refused address must not reach the store: the value saved before is still there
    // afterwards.
    EXPECT_THROW(test::await(preferences->save(u"http://chat.example.com"_s)), ArgumentError);
    EXPECT_EQ(store.values().value(u"tarvo-server-v1"_s), u"https://chat.example.com"_s);

    // Writing to the store directly goes round the check in save(), which shows that read()
    // normalises too: the identity origin comes back as the default URL, and an address with a
    // path throws.
    test::await(store.write(u"tarvo-server-v1"_s, QString::fromLatin1(kIdentityServerOrigin)));
    EXPECT_EQ(test::await(preferences->read()), defaultApiUrl());
    test::await(store.write(u"tarvo-server-v1"_s, u"https://x.example/path"_s));
    EXPECT_THROW(test::await(preferences->read()), ArgumentError);
}

}  // namespace
}  // namespace tarvo
