/*
 * Turns a server processing result into displayable text, or into nothing. The checks run from the
 * outside in: state and steps, then the content object, its transforms, its type and its body.
 * Decoding comes last, so Base64 and UTF-8 work is done only for a result that has passed the
 * rest.
 */
#include "tarvo_messenger/posts/processed_text.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/posts/post_keys.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace pk = post_keys;

// Compared as whole strings, case and spacing included: "text/plain;charset=utf-8" without the
// space is refused.
constexpr std::array<const char*, 4> kTextTypes = {"text/plain", "text/plain; charset=utf-8", "text/markdown",
                                                   "text/markdown; charset=utf-8"};

// A missing key or a non-string value is a mismatch. The is_string test must come before get_ref,
// which throws on another type.
bool isText(const ordered_json& object, const char* key, const char* expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool anyApplied(const ordered_json& result) {
    const auto steps = result.find(pk::kSteps);
    if (steps == result.end() || !steps->is_array()) return false;
    for (const ordered_json& step : *steps) {
        if (step.is_object() && isText(step, pk::kStatus, pk::kApplied)) return true;
    }
    return false;
}

}  // namespace

std::optional<ProcessedText> processedText(const ordered_json& result) {
    if (!result.is_object() || !isText(result, pk::kState, pk::kComplete) || !anyApplied(result)) return std::nullopt;
    const auto content = result.find(pk::kContent);
    if (content == result.end() || !content->is_object()) return std::nullopt;
    const auto transforms = content->find(pk::kTransforms);
    // A missing "transforms" or an empty array passes; a null, an object or an array with entries
    // is refused.
    if (transforms != content->end() && !(transforms->is_array() && transforms->empty())) return std::nullopt;
    const auto type = content->find(pk::kContentType);
    const auto body = content->find(pk::kBody);
    if (type == content->end() || !type->is_string() || body == content->end() || !body->is_string()) {
        return std::nullopt;
    }
    const std::string& typeText = type->get_ref<const std::string&>();
    if (std::find(kTextTypes.begin(), kTextTypes.end(), typeText) == kTextTypes.end()) return std::nullopt;
    try {
        const QByteArray bytes = fromBase64(fromStd(body->get<std::string>()));
        return ProcessedText{decodeUtf8(bytes), fromStd(typeText)};
    } catch (const Error&) {
        // An Error from either decoding step gives the same answer as a failed check.
        return std::nullopt;
    }
}

}  // namespace tarvo
