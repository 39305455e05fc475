/*
 * Checks the parsing, matching and building of action links, mostly through tables in which
 * neighbouring rows differ in one detail. Parsing either yields a link object or nothing, so the
 * grammar tables look only at whether a value came back. Matching against an account's server is a
 * separate, later step: a link can parse well and still belong elsewhere. The last test closes the
 * circle by building contact links and reading them back through the same parser.
 */
#include "tarvo_messenger/actions/action_link.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// An id is 32 hex digits in lower case; the grammar table also feeds it in upper case and expects
// a refusal.
const QString kId = u"0123456789abcdef0123456789abcdef"_s;

// Appends length - link.size() filler characters, so the result is exactly length UTF-16 units
// long. The length must not be below the size of the link, and the link must end where filler is
// allowed.
QString padded(QString link, qsizetype length) {
    // Pads the "name" value with "a" up to the given total length.
    return link + QString(length - link.size(), u'a');
}

TEST(ActionLinkTest, GrammarTable) {
    struct Case {
        QString text;
        bool valid;
    };
    // Ends in "?" so that each bot row only has to add its query.
    const QString bot = u"https://tarvohalden.app/action/bot?"_s;
    // Escapes are judged after decoding: %0A becomes a line break, %FF is not valid UTF-8 and %zz
    // is no escape, so all three are refused. An empty pair ("&&") and a key without "=" are
    // accepted. Limits are tested on both sides: 64 and 65 characters for a username, 80 and 81
    // for a name, 20 and 21 permissions. An incoming_url is accepted only together with the
    // messages.process_incoming permission. An empty url is fine but an empty incoming_url is not,
    // and %23 in a url is refused because it decodes to the "#" of a fragment.
    const Case cases[] = {
        {u"https://tarvohalden.app/action/contact?username=ada&name=Ada+L"_s, true},
        {u"/action/contact?username=ada"_s, true},
        {u"HTTPS://TarvoHalden.APP/action/contact"_s, true},
        {u"https://chat.example:8443/action/location"_s, true},
        {u"https://tarvohalden.app/action/community?id="_s + kId, true},
        {u"https://tarvohalden.app/action/contact?name=Ada%20L&&username"_s, true},
        {u"https://tarvohalden.app/action/contact?name=%D0%90%D0%B4%D0%B0"_s, true},
        // raw characters, scheme, authority and path
        {u"https://tarvohalden.app/action/contact?name=Ada L"_s, false},
        {u"https://tarvohalden.app/action/contact?name=Ada%0AL"_s, false},
        {u"https://tarvohalden.app/action/contact?name=%FF"_s, false},
        {u"https://tarvohalden.app/action/contact?name=%zz"_s, false},
        {u"//tarvohalden.app/action/contact"_s, false},
        {u"http://tarvohalden.app/action/contact"_s, false},
        {u"tarvo-halden://action/contact"_s, false},
        {u"https:///action/contact"_s, false},
        {u"https://tarvohalden.app/action/contact/"_s, false},
        {u"https://tarvohalden.app/action/Contact"_s, false},
        {u"https://tarvohalden.app/action/contact#"_s, false},
        {u"https://ada@tarvohalden.app/action/contact"_s, false},
        {u"action/contact"_s, false},
        // keys and counts
        {u"https://tarvohalden.app/action/contact?server=https://a.example&server=https://b.example"_s, false},
        {u"https://tarvohalden.app/action/contact?id=1"_s, false},
        {u"https://tarvohalden.app/action/location?server=https%3A%2F%2Fa.example"_s, true},
        {u"https://tarvohalden.app/action/camera?name=x"_s, false},
        {u"https://tarvohalden.app/action/community"_s, false},
        {u"https://tarvohalden.app/action/community?id="_s + kId.toUpper(), false},
        {u"https://tarvohalden.app/action/contact?username="_s + QString(64, u'u'), true},
        {u"https://tarvohalden.app/action/contact?username="_s + QString(65, u'u'), false},
        {u"https://tarvohalden.app/action/contact?name="_s + QString(80, u'n'), true},
        {u"https://tarvohalden.app/action/contact?name="_s + QString(81, u'n'), false},
        // bot rules
        {bot + QStringList(20, u"permission=a.b"_s).join(u'&'), true},
        {bot + QStringList(21, u"permission=a.b"_s).join(u'&'), false},
        {bot + u"permission=Chats.create"_s, false},
        {bot + u"permission=1chats"_s, false},
        {bot + u"chat_id="_s + kId + u"&chat_id="_s + kId, true},
        {bot + u"chat_id=123"_s, false},
        {bot + u"scope=all_personal"_s, true},
        {bot + u"scope=everything"_s, false},
        {bot + u"incoming_url=https://hook.example/in"_s, false},
        {bot + u"permission=messages.process_incoming&incoming_url=https://hook.example/in"_s, true},
        {bot + u"permission=messages.process_incoming&outgoing_priority=1"_s, false},
        {bot + u"permission=messages.process_incoming&incoming_url="_s, false},
        {bot + u"url="_s, true},
        {bot + u"url=http://hook.example"_s, false},
        {bot + u"url=https://u@hook.example"_s, false},
        {bot + u"url=https://hook.example/x%23frag"_s, false},
        {bot + u"url=https://hook.example:8443/x?y=1"_s, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActionLink::parse(c.text).has_value(), c.valid) << c.text.toStdString();
    }
}

TEST(ActionLinkTest, TimeoutAndPriorityBounds) {
    // Ends in "incoming_", so a row such as timeout_ms=99 completes the key incoming_timeout_ms.
    // The permission is included because without it the incoming keys are refused whatever their
    // value.
    const QString prefix = u"https://tarvohalden.app/action/bot?permission=messages.process_incoming&incoming_"_s;
    struct Case {
        QString query;
        bool valid;
    };
    // Both ranges include their ends: 100 to 5000 for the timeout and 0 to 10000 for the priority.
    // Only plain digits count, so 1e3 is refused although 1000 would be in range, and an empty
    // value is refused too.
    const Case cases[] = {
        {u"timeout_ms=99"_s, false},   {u"timeout_ms=100"_s, true},  {u"timeout_ms=5000"_s, true},
        {u"timeout_ms=5001"_s, false}, {u"timeout_ms=1e3"_s, false}, {u"priority=0"_s, true},
        {u"priority=10000"_s, true},   {u"priority=-1"_s, false},    {u"priority=10001"_s, false},
        {u"priority=ten"_s, false},    {u"priority="_s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActionLink::parse(prefix + c.query).has_value(), c.valid) << c.query.toStdString();
    }
}

TEST(ActionLinkTest, LengthLimitCountsUtf16Units) {
    const QString base = u"https://tarvohalden.app/action/bot?name="_s;
    // "name" is capped at 80, so the long filler goes into a valid "url" instead.
    const QString urlBase = u"https://tarvohalden.app/action/bot?url=https://hook.example/"_s;
    // 4096 units is the longest link accepted; one more is refused, although the url inside is
    // still well formed.
    EXPECT_TRUE(ActionLink::parse(padded(urlBase, 4096)).has_value());
    EXPECT_FALSE(ActionLink::parse(padded(urlBase, 4097)).has_value());
    // This link is far shorter than 4096, so it is the cap of 80 on the name that refuses it.
    EXPECT_FALSE(ActionLink::parse(base + QString(81, u'x')).has_value());
}

TEST(ActionLinkTest, ReadsKindValuesAndNormalisedUri) {
    // Mixed case in the scheme and host checks that both come back in lower case, and "My+Bot"
    // that a plus is read as a space.
    const auto link = ActionLink::parse(u"HTTPS://TarvoHalden.App/action/bot?name=My+Bot&permission=a&permission=b"_s);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind(), ActionLink::Kind::Bot);
    EXPECT_EQ(link->kindName(), u"bot"_s);
    EXPECT_EQ(link->value(action_keys::kName), u"My Bot"_s);
    // A repeated key keeps all its values in link order.
    EXPECT_EQ(link->values(action_keys::kPermission), (QStringList{u"a"_s, u"b"_s}));
    // A key that is absent reads as an empty string, not as an error.
    EXPECT_EQ(link->value(action_keys::kUsername), QString());
    EXPECT_EQ(link->uri().scheme(), u"https"_s);
    EXPECT_EQ(link->uri().host(), u"tarvohalden.app"_s);
}

TEST(ActionLinkTest, MatchesServerTable) {
    struct Case {
        QString link;
        QString server;
        bool matches;
    };
    const QString account = u"https://chat.example"_s;
    // A link without a host fits any account, and so does one on tarvohalden.app at the default
    // port, written out as 443 or not; port 8443 does not. On another host the link must name the
    // account's own host and port. A server value narrows all this to one origin: a trailing slash
    // is ignored, but a path, a query or plain http prevents a match. It applies to links without
    // a host as well.
    const Case cases[] = {
        {u"/action/contact?username=ada"_s, account, true},
        {u"/action/contact?username=ada"_s, u"https://other.example"_s, true},
        {u"https://tarvohalden.app/action/contact"_s, account, true},
        {u"https://tarvohalden.app:443/action/contact"_s, account, true},
        {u"https://tarvohalden.app:8443/action/contact"_s, account, false},
        {u"https://chat.example/action/contact"_s, account, true},
        {u"https://chat.example:8443/action/contact"_s, account, false},
        {u"https://other.example/action/contact"_s, account, false},
        {u"https://tarvohalden.app/action/contact?server=https%3A%2F%2Fchat.example"_s, account, true},
        {u"https://tarvohalden.app/action/contact?server=https%3A%2F%2Fchat.example%2F"_s, account, true},
        {u"https://tarvohalden.app/action/contact?server=https%3A%2F%2Fchat.example%2Fapi"_s, account, false},
        {u"https://tarvohalden.app/action/contact?server=https%3A%2F%2Fchat.example%3Fa%3D1"_s, account, false},
        {u"https://tarvohalden.app/action/contact?server=http%3A%2F%2Fchat.example"_s, account, false},
        {u"https://tarvohalden.app/action/contact?server=https%3A%2F%2Fother.example"_s, account, false},
        {u"/action/contact?server=https%3A%2F%2Fother.example"_s, account, false},
    };
    for (const Case& c : cases) {
        const auto link = ActionLink::parse(c.link);
        // Every row must parse, even those with an unfit server value such as http, so a false
        // result below comes from the matching and not from the grammar.
        ASSERT_TRUE(link) << c.link.toStdString();
        EXPECT_EQ(link->matchesServer(c.server), c.matches) << c.link.toStdString();
    }
}

TEST(ActionLinkTest, UnknownPermissionsKeepOrderAndRepeats) {
    // The known names chats.create and audio.read drop out, while x.one is reported twice because
    // repeats are not merged.
    const auto link = ActionLink::parse(
        u"/action/bot?permission=x.one&permission=chats.create&permission=x.one&permission=audio.read&permission=y"_s);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->unknownPermissions(), (QStringList{u"x.one"_s, u"x.one"_s, u"y"_s}));
}

TEST(ActionLinkTest, ContactLinkTable) {
    struct Case {
        QString username;
        QString name;
        QString server;
        std::optional<QString> expected;
    };
    const QString base = u"https://tarvohalden.app/action/contact?username="_s;
    // The keys come in a fixed order and an empty name is left out. The server is reduced to its
    // origin: the trailing slash and the default port 443 go, 8443 stays. A space becomes "+",
    // other reserved or non-ASCII characters become UTF-8 escapes, so "/&=" gives %2F%26%3D, and
    // "~", ".", "_" and "-" stay as they are. An empty or overlong username, an overlong name,
    // plain http or user info in the server gives no link at all.
    const Case cases[] = {
        {u"ada"_s, u"Ada L"_s, u"https://chat.example"_s, base + u"ada&name=Ada+L&server=https%3A%2F%2Fchat.example"_s},
        {u"ada"_s, QString(), u"https://chat.example:8443/"_s,
         base + u"ada&server=https%3A%2F%2Fchat.example%3A8443"_s},
        {u"ada"_s, QString(), u"https://chat.example:443"_s, base + u"ada&server=https%3A%2F%2Fchat.example"_s},
        {u"a~b.c_d-e"_s, u"Ада/&="_s, u"https://chat.example"_s,
         base + u"a~b.c_d-e&name=%D0%90%D0%B4%D0%B0%2F%26%3D&server=https%3A%2F%2Fchat.example"_s},
        {QString(64, u'u'), QString(80, u'n'), u"https://chat.example"_s,
         base + QString(64, u'u') + u"&name="_s + QString(80, u'n') + u"&server=https%3A%2F%2Fchat.example"_s},
        {QString(), u"Ada"_s, u"https://chat.example"_s, std::nullopt},
        {QString(65, u'u'), QString(), u"https://chat.example"_s, std::nullopt},
        {u"ada"_s, QString(81, u'n'), u"https://chat.example"_s, std::nullopt},
        {u"ada"_s, QString(), u"http://chat.example"_s, std::nullopt},
        {u"ada"_s, QString(), u"https://u@chat.example"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto link = contactActionLink(c.username, c.name, QUrl(c.server));
        EXPECT_EQ(link, c.expected) << c.username.toStdString() << " " << c.server.toStdString();
        // Rows that expect no link end here, as there is nothing to read back.
        if (!link) continue;
        // What we build is read back as the same contact on the same server.
        const auto parsed = ActionLink::parse(*link);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->value(action_keys::kUsername), c.username);
        EXPECT_EQ(parsed->value(action_keys::kName), c.name);
        // Compared with the server as the row spells it, so the forms with ":443" or a trailing
        // slash must still match the shortened origin in the link.
        EXPECT_TRUE(parsed->matchesServer(c.server));
    }
}

}  // namespace
}  // namespace tarvo
