#include "tarvo_messenger/calls/call_record.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/calls/call_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo::call_record {

using nlohmann::ordered_json;
namespace ck = call_keys;

QString text(const ordered_json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return fromStd(it->get<std::string>());
}

bool live(const ordered_json& record) {
    const QString state = text(record, ck::kState);
    return state == QLatin1String(ck::kRinging) || state == QLatin1String(ck::kConnecting) ||
           state == QLatin1String(ck::kActive);
}

bool owns(const ordered_json& record, const QString& ownUserId, const QString& device) {
    if (device.isEmpty()) return false;
    const bool caller = text(record, ck::kCaller) == ownUserId;
    return text(record, caller ? ck::kCallerDevice : ck::kCalleeDevice) == device;
}

bool incoming(const ordered_json& record, const QString& ownUserId) {
    return text(record, ck::kState) == QLatin1String(ck::kRinging) && !ownUserId.isEmpty() &&
           text(record, ck::kCallee) == ownUserId;
}

QString peer(const ordered_json& record, const QString& ownUserId) {
    return text(record, ck::kCaller) == ownUserId ? text(record, ck::kCallee) : text(record, ck::kCaller);
}

QString status(const QString& state) {
    struct Name {
        const char* state;
        const char* key;
    };
    // "active" reads like "connecting": the bar says "connected" once the media are.
    static constexpr Name kNames[] = {
        {ck::kPreparing, "s368"}, {ck::kRinging, "s369"}, {ck::kConnecting, "s370"},
        {ck::kActive, "s370"},    {ck::kMissed, "s371"},  {ck::kDeclined, "s372"},
        {ck::kCancelled, "s373"}, {ck::kEnded, "s374"},   {ck::kDisconnected, "s375"},
    };
    for (const Name& name : kNames) {
        if (state == QLatin1String(name.state)) return l10n::tr(name.key);
    }
    return state;
}

}  // namespace tarvo::call_record
