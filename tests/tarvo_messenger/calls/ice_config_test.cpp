#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/media_engine.h"
#include "tarvo_messenger/calls/webrtc_ice_settings.h"
#include "tests/support/qt_printers.h"

namespace tarvo::test {
namespace {

using nlohmann::ordered_json;
using namespace Qt::Literals::StringLiterals;

QString textOf(const SecretBytes& bytes) {
    return QString::fromUtf8(bytes.toByteArray());
}

IceServer server(QStringList urls, QString username = {}, QByteArray credential = {}) {
    IceServer result;
    result.urls = std::move(urls);
    result.username = std::move(username);
    result.credential = SecretBytes(credential.constData(), credential.size());
    return result;
}

TEST(IceConfig, ReadsTheServersConfiguration) {
    const IceConfig config = iceConfigFromJson(ordered_json::parse(R"({
        "iceServers": [
            {"urls": "stun:stun.example.org"},
            {"urls": ["turn:turn.example.org:3478", "turns:turn.example.org"], "username": "u", "credential": "p@ss"}
        ],
        "iceTransportPolicy": "relay",
        "sdpSemantics": "unified-plan"
    })"));
    ASSERT_EQ(config.servers.size(), 2u);
    EXPECT_EQ(config.servers[0].urls, QStringList{u"stun:stun.example.org"_s});
    EXPECT_TRUE(config.servers[0].credential.isEmpty());
    EXPECT_EQ(config.servers[1].urls.size(), 2);
    EXPECT_EQ(config.servers[1].username, u"u"_s);
    EXPECT_EQ(textOf(config.servers[1].credential), u"p@ss"_s);
    EXPECT_EQ(config.transportPolicy, IceTransportPolicy::Relay);

    EXPECT_EQ(iceConfigFromJson(ordered_json::object()).servers.size(), 0u);
    EXPECT_EQ(iceConfigFromJson(ordered_json::object()).transportPolicy, IceTransportPolicy::All);
}

TEST(IceConfig, RefusesMalformedConfigurations) {
    for (const char* text :
         {R"([])", R"({"iceServers": {}})", R"({"iceServers": [{"username": "u"}]})",
          R"({"iceServers": [{"urls": 5}]})", R"({"iceServers": [{"urls": ["stun:a", 1]}]})",
          R"({"iceServers": [{"urls": "stun:a", "credential": 7}]})", R"({"iceTransportPolicy": "none"})"}) {
        EXPECT_THROW(iceConfigFromJson(ordered_json::parse(text)), FormatError) << text;
    }
}

TEST(WebRtcIceSettings, TranslatesServersForWebrtcbin) {
    struct Case {
        const char* name;
        QStringList urls;
        QString username;
        QByteArray credential;
        QString stun;
        QStringList turns;
    };
    const Case cases[] = {
        {"stun with port", {u"stun:stun.example.org:19302"_s}, {}, {}, u"stun://stun.example.org:19302"_s, {}},
        {"stun default port", {u"stun:192.0.2.7"_s}, {}, {}, u"stun://192.0.2.7:3478"_s, {}},
        {"stun ipv6", {u"stun:[2001:db8::1]:3479"_s}, {}, {}, u"stun://[2001:db8::1]:3479"_s, {}},
        {"turn udp",
         {u"turn:turn.example.org:3478?transport=udp"_s},
         u"1700000000:alice"_s,
         "s3cr3t",
         {},
         {u"turn://1700000000%3Aalice:s3cr3t@turn.example.org:3478?transport=udp"_s}},
        {"turns default port",
         {u"turns:turn.example.org"_s},
         u"a"_s,
         "b",
         {},
         {u"turns://a:b@turn.example.org:5349"_s}},
        {"credential needing escapes",
         {u"turn:t.example.org"_s},
         u"user name"_s,
         "p@ss:w/rd?#%é",
         {},
         {u"turn://user%20name:p%40ss%3Aw%2Frd%3F%23%25%C3%A9@t.example.org:3478"_s}},
        {"first stun wins, every turn kept",
         {u"stun:one.example.org"_s, u"stun:two.example.org"_s, u"turn:t.example.org?transport=tcp"_s},
         u"u"_s,
         "p",
         u"stun://one.example.org:3478"_s,
         {u"turn://u:p@t.example.org:3478?transport=tcp"_s}},
        {"turn without credential left out", {u"turn:t.example.org"_s}, u"u"_s, {}, {}, {}},
        {"turn without user left out", {u"turn:t.example.org"_s}, {}, "p", {}, {}},
        {"stuns left out", {u"stuns:s.example.org"_s}, {}, {}, {}, {}},
        {"other schemes left out", {u"http://s.example.org"_s, u"stun://s.example.org"_s}, {}, {}, {}, {}},
        {"host that would end the authority",
         {u"turn:evil@t.example.org"_s, u"turn:t.example.org/x"_s, u"stun:a b"_s},
         u"u"_s,
         "p",
         {},
         {}},
        {"bad ports and queries",
         {u"stun:s.example.org:0"_s, u"stun:s.example.org:65536"_s, u"stun:s.example.org:"_s,
          u"stun:s.example.org?transport=udp"_s, u"turn:t.example.org?transport=sctp"_s, u"stun:[::1"_s},
         u"u"_s,
         "p",
         {},
         {}},
    };
    for (const Case& c : cases) {
        IceConfig config;
        config.servers.push_back(server(c.urls, c.username, c.credential));
        const WebRtcIceSettings settings = webrtcIceSettings(config);
        EXPECT_EQ(settings.stunServer, c.stun) << c.name;
        QStringList turns;
        for (const SecretBytes& turn : settings.turnServers) turns.append(textOf(turn));
        EXPECT_EQ(turns, c.turns) << c.name;
        EXPECT_FALSE(settings.relayOnly) << c.name;
    }
}

TEST(WebRtcIceSettings, RelayPolicyAndServersSpreadOverEntries) {
    IceConfig config;
    config.transportPolicy = IceTransportPolicy::Relay;
    config.servers.push_back(server({u"turn:a.example.org"_s}, u"ua"_s, "pa"));
    config.servers.push_back(server({u"turn:b.example.org"_s}, u"ub"_s, "pb"));
    const WebRtcIceSettings settings = webrtcIceSettings(config);
    EXPECT_TRUE(settings.relayOnly);
    ASSERT_EQ(settings.turnServers.size(), 2u);
    EXPECT_EQ(textOf(settings.turnServers[1]), u"turn://ub:pb@b.example.org:3478"_s);
}

}  // namespace
}  // namespace tarvo::test
