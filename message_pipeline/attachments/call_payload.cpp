/*
 * Packs a call signal into message content and unpacks it on receipt. draft writes the signal type
 * and description as a JSON object; read reverses this for opened bytes and checks in stages, from
 * UTF-8 through JSON and member types to the expected signal type and isAcceptableSdp, with the
 * same error whichever stage fails.
 */
#include "message_pipeline/attachments/call_payload.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo::call_payload {

using nlohmann::ordered_json;

MessageDraft draft(const QString& signalType, const QString& sdp) {
    ordered_json payload = ordered_json::object();
    payload[kType] = toStd(signalType);
    payload[kSdp] = toStd(sdp);
    return MessageDraft(jsonBytes(payload), QLatin1StringView(kContentType));
}

QString clientMessageId(const QString& callId, const QString& signalType) {
    return callId + QLatin1Char(':') + signalType;
}

bool isAcceptableSdp(const QString& sdp) {
    return sdp.size() <= kMaxSdpLength && sdp.contains(QLatin1StringView("m=audio ")) &&
           sdp.contains(QLatin1StringView("a=fingerprint:sha-256 ")) && !sdp.contains(QLatin1StringView("m=video ")) &&
           !sdp.contains(QLatin1StringView("m=application "));
}

QString read(const QByteArray& opened, const QString& expectedType) {
    const auto invalid = [] { return FormatError("Invalid SDP"); };
    if (!isValidUtf8(opened)) throw invalid();
    ordered_json payload;
    try {
        payload = parseJson(opened);
    } catch (const FormatError&) {
        throw invalid();
    }
    // Members are looked up only in an object, so an array, say, leaves both pointers null and is
    // refused below like a missing member.
    const ordered_json* type = payload.is_object() ? optionalValue(payload, kType) : nullptr;
    const ordered_json* sdp = payload.is_object() ? optionalValue(payload, kSdp) : nullptr;
    if (type == nullptr || !type->is_string() || fromStd(type->get<std::string>()) != expectedType || sdp == nullptr ||
        !sdp->is_string()) {
        throw invalid();
    }
    QString description = fromStd(sdp->get<std::string>());
    if (!isAcceptableSdp(description)) throw invalid();
    return description;
}

}  // namespace tarvo::call_payload
