#pragma once

namespace tarvo::incoming_keys {

// Wire names of the processing results of incoming messages.
// POST /api/v1/messages/incoming-results {"ids":["<message id>", ...]} (1 to 50 ids) answers
//   {"enabled":true,"results":{"<message id>":{...result...}}}
// An id without a result is absent or not an object; "enabled" false means
// the server has the service switched off.
inline constexpr char kResultsPath[] = "/api/v1/messages/incoming-results";
inline constexpr char kIds[] = "ids";
inline constexpr char kEnabled[] = "enabled";
inline constexpr char kResults[] = "results";

}  // namespace tarvo::incoming_keys
