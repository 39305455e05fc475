#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

// Reading call records as the server sends them. Records come from outside:
// a missing key or a value of another type reads as the empty text, so a
// malformed record matches no rule instead of failing a whole poll.
namespace tarvo::call_record {

// The text under key, or empty.
QString text(const nlohmann::ordered_json& record, const char* key);

// The state is "ringing", "connecting" or "active".
bool live(const nlohmann::ordered_json& record);
// This client (device) is the record's party of ownUserId: its caller device
// when ownUserId placed the call, else its callee device.
bool owns(const nlohmann::ordered_json& record, const QString& ownUserId, const QString& device);
// Ringing and addressed to ownUserId.
bool incoming(const nlohmann::ordered_json& record, const QString& ownUserId);
// The other party: the callee when ownUserId is the caller, else the caller.
QString peer(const nlohmann::ordered_json& record, const QString& ownUserId);

// The localised name of a call state; a state we do not know stands as it is.
QString status(const QString& state);

}  // namespace tarvo::call_record
