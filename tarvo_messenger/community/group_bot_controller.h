#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "tarvo_messenger/bots/bot_record.h"

namespace tarvo {

class DirectoryController;

// One card of the grants page: a bot of the community and its latest grant.
struct CommunityBotCard {
    QString botId;
    QString name;
    QString ownerId;
    QString serviceOrigin;
    bool effective = false;
    bool pending = false;  // the grant waits for approval
    bool reply = false;    // the grant's reply mode
    bool canApprove = false;
    bool canRevoke = false;

    bool operator==(const CommunityBotCard&) const = default;
};

// One of the user's own bots that may be requested.
struct OwnBotChoice {
    QString id;
    QString name;

    bool operator==(const OwnBotChoice&) const = default;
};

// What the grants page shows.
struct GroupBotState {
    QList<CommunityBotCard> installed;
    QList<OwnBotChoice> eligible;
    std::optional<QString> chosenBotId;
    QString errorKey;  // localisation key of the error line, empty for none
    bool reply = false;
    bool busy = false;

    bool operator==(const GroupBotState&) const = default;
};

// The rules of a community's bot grants: the community's bots and the
// user's own, and requests, approvals and revocations that go straight to
// the server, each confirmed first. Nothing is stored locally. Coroutines may
// resume after the controller is gone and then change nothing.
class GroupBotController : public QObject {
    Q_OBJECT
public:
    // Asks the user; true only for a yes. title and body are localised.
    using Confirm = std::function<QCoro::Task<bool>(QString title, QString body)>;

    // manager: the viewer owns the community.
    GroupBotController(DirectoryController& directory, QString chatId, bool manager, Confirm confirm,
                       QObject* parent = nullptr);
    ~GroupBotController() override;

    const GroupBotState& state() const { return m_state; }
    const QString& chatId() const { return m_chatId; }
    bool manager() const { return m_manager; }

    // Both lists from the server; a failure keeps them and shows
    // "group_ai_error". Loads may overlap; each replaces the lists. Never fails.
    QCoro::Task<void> load();
    void choose(const QString& botId);
    void setReply(bool reply);

    // Intents on the card at index of state().installed; ignored while busy.
    // Never fail.
    QCoro::Task<void> approve(int index);
    QCoro::Task<void> revoke(int index);
    // Requests the chosen bot with the reply switch's mode.
    QCoro::Task<void> requestChosen();

Q_SIGNALS:
    void stateChanged(const GroupBotState& state);

private:
    QCoro::Task<void> change(QString action, nlohmann::ordered_json entry);
    CommunityBotCard card(const nlohmann::ordered_json& entry) const;
    void setState(GroupBotState state);

    DirectoryController& m_directory;
    QString m_chatId;
    bool m_manager;
    Confirm m_confirm;
    GroupBotState m_state;
    std::vector<nlohmann::ordered_json> m_installed;
    QList<BotRecord> m_eligible;
    // bot id -> grant id of a request not yet accepted, sent again on a retry
    QHash<QString, QString> m_pendingGrants;
};

// The origin of a webhook URL (scheme, "://", host and a port other than the
// scheme's default); empty unless it is an http or https URL with a host.
QString webhookOrigin(const QString& url);

}  // namespace tarvo
