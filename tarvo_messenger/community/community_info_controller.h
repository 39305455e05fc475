#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "tarvo_messenger/community/community_record.h"

namespace tarvo {

class DirectoryController;

struct CommunityMember {
    QString userId;
    QString role;  // as the server sent it; "owner", "admin", anything else a member

    bool operator==(const CommunityMember&) const = default;
};

// What the community info page shows.
struct CommunityInfoState {
    // False until the first load succeeded.
    bool loaded = false;
    CommunityRow community;
    QString viewerRole;  // empty: not a member
    bool viewerMuted = false;
    bool deleted = false;
    QList<CommunityMember> members;
    bool groupBotsEnabled = false;
    bool busy = false;
    QString errorKey;  // localisation key of the error line, empty for none

    bool operator==(const CommunityInfoState&) const = default;
};

// The controls the info page offers, by the viewer's role: the one table of
// what each role may do. The server enforces the same rules; these only keep
// the page from offering what it would refuse.
struct CommunityControls {
    bool join = false;
    bool notificationSwitch = false;
    bool bots = false;
    bool edit = false;
    bool memberList = false;
    bool leave = false;
    bool remove = false;  // delete the community
    // A role menu on each member whose role is not "owner".
    bool roleMenus = false;
    // The bot grants page may approve and revoke any grant.
    bool botManager = false;

    bool operator==(const CommunityControls&) const = default;
};

// viewerRole empty: not a member. A deleted community offers nothing.
CommunityControls communityControls(const QString& viewerRole, bool deleted, bool groupBotsEnabled);
// Whether the viewer may change this member's role.
bool roleMenuFor(const CommunityControls& controls, const CommunityMember& member);
// The label key of a member's role: "s330" owner, "s331" admin, else "s332".
const char* roleLabelKey(const QString& role);

// The rules of the community info page: its loads, and the actions (join,
// mute, role, leave, delete) one at a time. Coroutines may resume after the
// controller is gone and then change nothing.
class CommunityInfoController : public QObject {
    Q_OBJECT
public:
    CommunityInfoController(DirectoryController& directory, QString chatId, QObject* parent = nullptr);
    ~CommunityInfoController() override;

    const CommunityInfoState& state() const { return m_state; }
    CommunityControls controls() const;
    const QString& chatId() const { return m_chatId; }
    DirectoryController& directory() const { return m_directory; }
    // The community's record as last loaded; null before the first load.
    std::shared_ptr<const nlohmann::ordered_json> record() const { return m_record; }

    // Fetches the community and its members and stores the record through the
    // directory's checked store; a failure keeps what was shown and shows
    // "s344". Never fails.
    QCoro::Task<void> load();

    // Intents; each is one action of the server, ignored while one runs. A
    // failure shows "s345". Never fail.
    QCoro::Task<void> join();
    // on: notifications wanted, so "muted" is sent as its opposite.
    QCoro::Task<void> setNotifications(bool on);
    // role is "admin" or "member".
    QCoro::Task<void> setRole(QString userId, QString role);
    // After the user confirmed; finished() follows a success.
    QCoro::Task<void> leave();
    QCoro::Task<void> remove();

Q_SIGNALS:
    void stateChanged(const CommunityInfoState& state);
    // The viewer left or deleted the community: the page closes.
    void finished();

private:
    QCoro::Task<void> action(QString name, nlohmann::ordered_json extra);
    void setState(CommunityInfoState state);

    DirectoryController& m_directory;
    QString m_chatId;
    CommunityInfoState m_state;
    std::shared_ptr<const nlohmann::ordered_json> m_record;
};

}  // namespace tarvo
