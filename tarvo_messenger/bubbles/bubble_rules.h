#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/safety/safety_controllers.h"

namespace tarvo {

// What a message bubble shows as its body.
enum class BubbleBody { Removed, Voice, File, Location, Text };

// Content types the bubble tells apart (compared exactly).
inline constexpr char kLocationContentType[] = "text/plain; format=tarvo-location-v1";

// The message's "moderated" / "sender_deleted" is true.
bool isModerated(const nlohmann::ordered_json& message);
bool isFromDeletedAccount(const nlohmann::ordered_json& message);

// "Removed" for a moderated message, else by the content type.
BubbleBody bubbleBody(const nlohmann::ordered_json& message);

// The line above the body: "AI · " and the label (or the sender id) for a bot
// message, else the label; nothing when neither applies.
std::optional<QString> senderLine(const nlohmann::ordered_json& message, const std::optional<QString>& label);

// An incoming unsealed message addressed to the user (or a community post),
// whose id can have a processing result.
bool showsProcessing(const nlohmann::ordered_json& message, const QString& ownUserId, bool mine, bool pending);

// The placeholders of "action_location_display" for an opened location
// message: latitude and longitude with 6 decimals, accuracy in whole metres,
// local capture time "YYYY-MM-DD HH:MM:SS.mmm" (+ microseconds when not 0).
// Nothing when the text is no valid location record.
std::optional<QStringList> locationArguments(const QString& openedText);
// The location text, or "action_invalid".
QString locationText(const QString& openedText);

// What a bubble's report names: the message's "id" ("_id" when it has no
// "id"), its sender, and the AI flag when a bot sent it.
ReportTarget messageReportTarget(const nlohmann::ordered_json& message);

// The message's "content" has transforms: it was sealed.
bool isSealed(const nlohmann::ordered_json& message);
// The content type of the message's "content", empty when missing.
QString contentType(const nlohmann::ordered_json& message);

}  // namespace tarvo
