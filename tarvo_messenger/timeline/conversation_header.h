#pragma once

namespace tarvo {

// What the header's mode line says about a chat that is not a community.
struct ModeFacts {
    bool otp = false;       // mode "otp"
    bool cloud = false;     // mode "cloud"
    bool dh = false;        // mode "dh"
    bool pinned = false;    // a key is pinned for the peer
    bool unlocked = false;  // the own key is unlocked
    bool peerRequiresDh = false;
};

// The localisation key of the mode line, the first rule that applies.
const char* modeLineKey(const ModeFacts& facts);

}  // namespace tarvo
