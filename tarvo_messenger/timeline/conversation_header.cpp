/*
 * Chooses the mode line's key by fixed precedence, so a cloud chat with a pinned key still yields
 * "s098".
 */
#include "tarvo_messenger/timeline/conversation_header.h"

namespace tarvo {

const char* modeLineKey(const ModeFacts& facts) {
    if (facts.otp) return "s097";
    if (facts.cloud) return "s098";
    if (facts.pinned) return facts.unlocked ? "s099" : "s100";
    if (facts.dh) return "s101";
    if (facts.peerRequiresDh) return "s102";
    return "s103";
}

}  // namespace tarvo
