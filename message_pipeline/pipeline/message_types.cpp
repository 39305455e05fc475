/*
 * Converts the envelope and its transform descriptors to and from JSON, and holds the small value
 * types that carry payloads between pipeline steps. Parsing checks only the shape of the data:
 * whether a version is supported or the body is valid Base64 is decided later, in
 * MessagePipeline::receive.
 */
#include "message_pipeline/pipeline/message_types.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/envelope_keys.h"

namespace tarvo {

using nlohmann::ordered_json;

using namespace envelope_keys;

MessageDraft::MessageDraft(QByteArray bytes, QString contentType)
    : m_bytes(std::move(bytes)), m_contentType(std::move(contentType)) {}

QString MessageDraft::text() const {
    return decodeUtf8(m_bytes);
}

TransformOutput::TransformOutput(QByteArray bytes, TextMap metadata)
    : m_bytes(std::move(bytes)), m_metadata(std::move(metadata)) {}

TransformDescriptor TransformDescriptor::fromJson(const ordered_json& json) {
    TransformDescriptor descriptor;
    descriptor.id = requireString(json, kId);
    descriptor.version = requireInt(json, kVersion);
    // A missing "metadata" leaves the map empty, but a present one must be an object whose values
    // are all strings; one number among them fails the whole descriptor.
    if (const auto* metadata = optionalValue(json, kMetadata)) {
        if (!metadata->is_object()) throw FormatError("Invalid JSON field \"metadata\": expected an object");
        for (const auto& [key, value] : metadata->items()) {
            descriptor.metadata.insert(fromStd(key), asString(value, key));
        }
    }
    return descriptor;
}

// ordered_json keeps insertion order, so the assignments fix the order of the keys in the text.
// Empty metadata is written as {} rather than left out.
ordered_json TransformDescriptor::toJson() const {
    ordered_json meta = ordered_json::object();
    for (const auto& [key, value] : metadata) meta[toStd(key)] = toStd(value);
    ordered_json json = ordered_json::object();
    json[kId] = toStd(id);
    json[kVersion] = version;
    json[kMetadata] = std::move(meta);
    return json;
}

MessageEnvelope MessageEnvelope::fromJson(const ordered_json& json) {
    MessageEnvelope envelope;
    envelope.version = requireInt(json, kVersion);
    envelope.contentType = requireString(json, kContentType);
    envelope.body = requireString(json, kBody);
    if (const auto* transforms = optionalValue(json, kTransforms)) {
        if (!transforms->is_array()) throw FormatError("Invalid JSON field \"transforms\": expected an array");
        // The array order must be kept, as receive undoes the transforms from the last entry to
        // the first.
        for (const auto& item : *transforms) envelope.transforms.append(TransformDescriptor::fromJson(item));
    }
    return envelope;
}

ordered_json MessageEnvelope::toJson() const {
    ordered_json transformList = ordered_json::array();
    for (const auto& descriptor : transforms) transformList.push_back(descriptor.toJson());
    ordered_json json = ordered_json::object();
    json[kVersion] = version;
    json[kContentType] = toStd(contentType);
    json[kBody] = toStd(body);
    json[kTransforms] = std::move(transformList);
    return json;
}

}  // namespace tarvo
