#pragma once

#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "message_pipeline/errors.h"

namespace tarvo {

// What the chat screen hands a timeline when it opens a chat (and again on
// every rebuild): the chat's identity, its read marks and its messages as
// displayed-message maps.
struct TimelineInputs {
    QString chatId;  // empty for a direct chat without record
    QString peerId;
    qint64 readSequence = 0;  // the unread divider stands after it
    qint64 latestSequence = 0;
    qint64 readCursor = 0;  // the directory's current read mark
    int unreadCount = 0;
    bool openAtUnread = false;
    std::optional<qint64> focusSequence;
    std::optional<QString> followClientMessageId;
    std::optional<QString> nextChannelKey;
    std::optional<QString> nextChannelTitle;
    bool canAdvanceChannel = false;               // a next unread channel can be opened
    std::vector<nlohmann::ordered_json> pending;  // outbox entries, outbox order
    std::vector<nlohmann::ordered_json> cached;   // stored messages, stored order
};

// The timeline's own state: a window of server history pages plus the flags
// that keep its loading operations from overlapping.
struct TimelineState {
    std::vector<nlohmann::ordered_json> window;  // ascending by sequence
    std::optional<qint64> centerSequence;        // the item at scroll offset 0
    bool loading = true;
    bool loadingOlder = false;
    bool loadingNewer = false;
    bool hasOlder = true;
    bool hasNewer = false;
    bool latestPending = false;
    // A newer message was stored while a page loaded; that page may lack it.
    bool storedWhileLoading = false;
    bool jumping = false;
    bool browsedUp = false;
    bool following = false;
    std::optional<QString> followId;
    std::optional<LocalizedText> error;
    qint64 reportedThrough = 0;
    // Sent from this device, left the outbox, not yet in the window; by client message id.
    std::map<QString, nlohmann::ordered_json> sentLocally;
};

}  // namespace tarvo
