// Stand-in until the media engine's reader of the RTC configuration lands:
// an empty configuration (host candidates only).
#include <nlohmann/json.hpp>

#include "tarvo_messenger/calls/media_engine.h"

namespace tarvo {

IceConfig iceConfigFromJson(const nlohmann::ordered_json&) {
    return {};
}

}  // namespace tarvo
