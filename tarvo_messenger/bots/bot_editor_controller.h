#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/encoding/text_map.h"
#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/bots/bot_record.h"
#include "tarvo_messenger/bots/bot_requests.h"

namespace tarvo {

class ApiTransport;
class DirectoryController;

// Gathers the client context that bot requests carry.
using BotContextSource = std::function<QCoro::Task<TextMap>()>;

// One of the account's chats as the editor offers it.
struct BotChatChoice {
    QString id;
    QString title;
    QString mode;        // "cloud", "dh" or "otp"
    QString type;        // "", "group" or "channel"
    QString viewerRole;  // "", "owner", "admin" or "member"
    QString peerName;    // the peer's contact name, else its id

    bool community() const;
    // A cloud chat that is not a community.
    bool personal() const;
    // A cloud chat: personal, or a community the viewer belongs to.
    bool incomingEligible() const;
    // Incoming-eligible, except a channel the viewer does not manage.
    bool outgoingEligible() const;
    // "<peer name> · <title, else the first 6 characters of the id>"
    QString personalLabel() const;
    // "<title> · <id>"
    QString processorLabel() const;

    bool operator==(const BotChatChoice&) const = default;
};

// The directory's chat records in stored order, as choices.
QList<BotChatChoice> botChatChoices(DirectoryController& directory);

enum class BotDirection { Incoming, Outgoing };

// The inputs of one processor direction.
struct BotProcessorFields {
    // The edited record had this processor object.
    bool hadConfig = false;
    bool enabled = false;
    bool all = false;
    QStringList chats;
    QString url;
    QString timeout = QStringLiteral("3000");
    QString priority = QStringLiteral("100");

    bool operator==(const BotProcessorFields&) const = default;
};

// The bot editor's form: plain data, the chat sets ordered and without repeats.
struct BotEditorState {
    QString name;
    QString url;
    // Made at the first save that passes validation, then kept for retries.
    std::optional<QString> id;
    QStringList selected;
    bool allPersonalChats = false;
    bool enabled = true;
    bool autoConnect = true;
    bool allowBots = false;
    QStringList permissions;
    BotProcessorFields incoming;
    BotProcessorFields outgoing;
    bool busy = false;
    // Localisation key of the error line.
    std::optional<QString> error;

    bool operator==(const BotEditorState&) const = default;
};

// Most chats a bot may list by id.
inline constexpr int kMaxBotChats = 100;

// Creates a bot or edits one. The record wins wherever it has a key, then the
// link (a new bot only), then the default; a link only prefills, nothing is
// sent before the user saves.
class BotEditorController : public QObject {
    Q_OBJECT
public:
    BotEditorController(std::optional<BotRecord> bot, std::optional<ActionLink> link, ApiTransport& transport,
                        QList<BotChatChoice> chats, BotContextSource clientContext, QObject* parent = nullptr);

    const BotEditorState& state() const { return m_state; }
    bool isNew() const { return !m_bot.has_value(); }
    const std::optional<ActionLink>& link() const { return m_link; }
    const QList<BotChatChoice>& chats() const { return m_chats; }
    // Permissions the link asks for outside the eight.
    QStringList unknownPermissions() const;

    void setName(const QString& name);
    void setUrl(const QString& url);
    void setAutoConnect(bool on);
    void setEnabled(bool on);
    void setAllowBots(bool on);
    void setAllPersonalChats(bool on);
    void setSelected(const QString& chatId, bool on);
    // Unticking a processing permission also switches its processor off.
    void setPermission(const QString& key, bool on);
    void setProcessorEnabled(BotDirection direction, bool on);
    void setProcessorAll(BotDirection direction, bool on);
    void setProcessorChat(BotDirection direction, const QString& chatId, bool on);
    void setProcessorUrl(BotDirection direction, const QString& url);
    void setProcessorTimeout(BotDirection direction, const QString& text);
    void setProcessorPriority(BotDirection direction, const QString& text);

    // The first failing rule's localisation key, none when the form may be sent.
    static std::optional<QString> validate(const BotEditorState& state, bool newBot);
    // The body's values from a valid form (id made by the caller).
    static BotDraft draft(const BotEditorState& state, const QString& id, bool hadIncoming, bool hadOutgoing);

    // Validates, then sends the create or update request; never fails (the
    // error line tells). Ignored while busy. Coroutine: may resume after the
    // controller is gone.
    QCoro::Task<void> save();

Q_SIGNALS:
    void stateChanged(const BotEditorState& state);
    // The server's reply; the dialog closes with it.
    void saved(const nlohmann::ordered_json& reply);

private:
    BotProcessorFields& fields(BotDirection direction);
    void publish();

    std::optional<BotRecord> m_bot;
    std::optional<ActionLink> m_link;
    ApiTransport& m_transport;
    QList<BotChatChoice> m_chats;
    BotContextSource m_clientContext;
    BotEditorState m_state;
};

}  // namespace tarvo
