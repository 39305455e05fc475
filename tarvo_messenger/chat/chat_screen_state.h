#pragma once

#include <QString>
#include <optional>

#include "message_pipeline/errors.h"

namespace tarvo {

// What the chat screen's frame shows; the controller owns it and every rule.
struct ChatScreenState {
    // The signed-in user.
    QString userId;
    // Conversation key of the open chat; empty when none.
    QString openKey;
    // The chat list is shown instead of a chat.
    bool showingList = true;
    bool refreshing = false;
    bool leaving = false;
    bool deleting = false;
    bool sending = false;
    // An action link is being handled; further links are dropped meanwhile.
    bool actionBusy = false;
    // The main window has the focus.
    bool foreground = true;
    // Localisation key of the status line.
    QString statusKey = QStringLiteral("s048");
    // The last refresh failed: the reconnect banner shows.
    bool connectionError = false;
    // The outbox was not empty when the last refresh failed to send.
    bool outboxPending = false;
    // The drafts could not be restored or saved; kept while the screen lives.
    std::optional<LocalizedText> draftError;
    bool trimOption = false;
    bool signatureOption = false;
    // The call controller is starting, accepting or ending a call / has one.
    bool callBusy = false;
    bool hasCall = false;
    // Desktop notifications are active (bell icon); false until issue 27.
    bool notificationsActive = false;

    bool operator==(const ChatScreenState&) const = default;
};

}  // namespace tarvo
