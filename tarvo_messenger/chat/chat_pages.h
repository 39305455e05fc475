#pragma once

#include <QCoroFwd>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "tarvo_messenger/directory/chat_entry.h"

class QWidget;

namespace tarvo {

class ApiTransport;
class DirectoryController;

// What the bot settings screen is opened for.
struct BotSettingsRequest {
    // Only the bot section (the agents button); otherwise the full settings.
    bool agentsOnly = false;
    // The open chat, whose relevant bots the agents page lists; none for all.
    std::optional<ChatEntry> chat;
    // A bot action link that prefills the editor; the user still saves it.
    std::optional<QString> link;
};

// The text the full settings screen closes with once the user asked for the
// account to be deleted; any other text it closes with is a new server address.
inline constexpr char kAccountDeletionPending[] = "account-deletion-pending";

// The screens of other parts that the chat screen's actions open. Each pushes
// its screen over the chat screen and completes when the screen has closed;
// the chat screen decides what follows. An empty opener means the screen is
// not available (the action does nothing). Coroutines: each may complete
// after the chat screen is gone.
struct ChatScreenPages {
    // The community catalogue: the conversation key ("@" + id) to open, or none.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* over, DirectoryController& directory)> communityCatalog;
    // The community info screen of chatId (leaving and deleting happen there).
    std::function<QCoro::Task<void>(QWidget* over, DirectoryController& directory, QString chatId)> communityInfo;
    // The bot settings screen: none, kAccountDeletionPending or a new server
    // address (only in full settings).
    std::function<QCoro::Task<std::optional<QString>>(QWidget* over, BotSettingsRequest request,
                                                      std::shared_ptr<ApiTransport> transport,
                                                      DirectoryController& directory)>
        botSettings;
};

}  // namespace tarvo
