#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

struct MessageContext;
struct MessageEnvelope;

// An outbox entry (format in account_keys.h) of the envelope sealed for
// parties; an empty chat id or attachmentId leaves its key out.
nlohmann::ordered_json makeOutboxEntry(const MessageContext& parties, const QString& attachmentId,
                                       const MessageEnvelope& envelope);

// The message record of a send acknowledgement {"message": <record>} once it
// echoes the entry: own user as sender, the entry's recipient, client message
// id and chat id (a missing chat id counts as empty on both sides). Throws
// TypeError when "message" is not an object and
// StateError("Unexpected send acknowledgement") when it does not echo the entry.
nlohmann::ordered_json acknowledgedRecord(const nlohmann::ordered_json& answer, const nlohmann::ordered_json& entry,
                                          const QString& ownUserId);

}  // namespace tarvo
