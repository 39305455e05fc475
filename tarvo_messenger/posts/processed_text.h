#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

// A usable server-processed version of an incoming message.
struct ProcessedText {
    QString text;
    QString contentType;
};

// The processed version in a processing result: "state" complete, at least one
// applied step, unsealed content of a plain or Markdown text type, and a body
// of Base64 UTF-8. Nothing for anything else; never throws.
std::optional<ProcessedText> processedText(const nlohmann::ordered_json& result);

}  // namespace tarvo
