#pragma once

#include <QString>
#include <vector>

#include "message_pipeline/crypto/secret_bytes.h"
#include "tarvo_messenger/calls/media_engine.h"

namespace tarvo {

// The ICE configuration in the form webrtcbin takes it.
struct WebRtcIceSettings {
    // "stun://host:port", or empty: webrtcbin takes one STUN server, the first usable one.
    QString stunServer;
    // "turn://user:password@host:port?transport=udp" or "turns://user:password@host:port",
    // user and password percent-encoded; each holds a credential, hence SecretBytes.
    std::vector<SecretBytes> turnServers;
    // Only relayed candidates ("iceTransportPolicy": "relay").
    bool relayOnly = false;
};

// Translates the server's configuration. Addresses that are not plain
// stun:/turn:/turns: URLs with a clean host and port, "stuns:" (not supported
// by the ICE library) and TURN servers without a user name or credential are
// left out rather than passed on: the call may still connect without them.
WebRtcIceSettings webrtcIceSettings(const IceConfig& config);

}  // namespace tarvo
