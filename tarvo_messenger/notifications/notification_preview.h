#pragma once

#include <nlohmann/json_fwd.hpp>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

// True when a toast may show the event's text: content version 1, no
// transforms (not sealed) and a plain or Markdown text type. Throws TypeError
// when "content_type" is present but not a text.
bool canPreview(const nlohmann::ordered_json& event);

// {"event_id", "sender_id"} plus "preview" and "preview_kind" "plain" when the
// event may be previewed and its text is not blank: white-space runs become one
// blank, control, format and bidirectional characters go, at most 240 code
// points then "…". Throws TypeError when "id" or "sender_id" is not a text.
TextMap notificationPreview(const nlohmann::ordered_json& event);

}  // namespace tarvo
