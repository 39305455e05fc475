#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/bots/bot_editor_controller.h"
#include "tarvo_messenger/bots/bot_record.h"
#include "tarvo_messenger/directory/chat_entry.h"

namespace tarvo {

class ApiTransport;
class BotCredentials;
class DirectoryController;

struct BotSettingsState {
    QList<BotRecord> bots;
    bool busy = false;
    // Localisation key of the last failure; only a successful load clears it.
    std::optional<QString> error;
};

// What the bot list asks of its view; each completes when the user is done.
struct BotSettingsUi {
    // Asks before "rotate" and "delete"; true only for a clear yes.
    std::function<QCoro::Task<bool>(QString action, BotRecord record)> confirm;
    // Shows freshly issued credentials once, until the user closes the sheet.
    std::function<QCoro::Task<void>(std::shared_ptr<BotCredentials> credentials)> showCredentials;
    // The bot editor (none: a new bot, with the link when given); the
    // server's reply, or none when cancelled.
    std::function<QCoro::Task<std::optional<nlohmann::ordered_json>>(std::optional<BotRecord> bot,
                                                                     std::optional<ActionLink> link)>
        openEditor;
};

// The user's bots on the settings page: load (chats, then bots), switch on
// or off, rotate, delete and edit; in agents-only mode with a chat, only the
// bots that act in that chat are shown.
class BotSettingsController : public QObject {
    Q_OBJECT
public:
    BotSettingsController(std::optional<ChatEntry> chat, std::optional<ActionLink> link, ApiTransport& transport,
                          DirectoryController& directory, BotContextSource clientContext, BotSettingsUi ui,
                          QObject* parent = nullptr);

    const BotSettingsState& state() const { return m_state; }
    const std::optional<ChatEntry>& chat() const { return m_chat; }
    const std::optional<ActionLink>& link() const { return m_link; }

    // The first load; then, with a link, the editor for a new bot prefilled
    // from it, whether the load succeeded or not.
    QCoro::Task<void> start();
    // Fetches the chats, then the bots; a failure keeps the list. Never fails.
    QCoro::Task<void> load();
    // action is "toggle", "rotate" or "delete": confirm (not for toggle),
    // busy, request, credentials sheet, reload. Never fails.
    QCoro::Task<void> change(BotRecord record, QString action);
    // The editor for record (none: a new bot); on a reply, the credentials
    // sheet when it holds a token, then a reload.
    QCoro::Task<void> edit(std::optional<BotRecord> record);

    bool relevant(const BotRecord& record) const;
    // Every bot without a chat; none in a sealed chat; else the bots whose
    // own chats, or one of whose processors' chats, cover the chat.
    static bool relevantTo(const BotRecord& record, const std::optional<ChatEntry>& chat);
    // The records of the list that are relevant, in list order.
    QList<BotRecord> shown() const;

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<void> showCredentials(nlohmann::ordered_json reply);
    void publish();

    std::optional<ChatEntry> m_chat;
    std::optional<ActionLink> m_link;
    ApiTransport& m_transport;
    DirectoryController& m_directory;
    BotContextSource m_clientContext;
    BotSettingsUi m_ui;
    BotSettingsState m_state;
};

}  // namespace tarvo
