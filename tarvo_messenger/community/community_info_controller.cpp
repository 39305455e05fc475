/*
 * Fetches one community with its members and turns the reply into a CommunityInfoState, from which
 * communityControls() derives what the viewer may do. load() and action() change a copy of the
 * state and hand it to setState(), which emits stateChanged(). The public intents differ in the
 * name and the extra fields they pass to action(). It runs one at a time under the busy flag and
 * reloads after a success, except after leaving or deleting.
 */
#include "tarvo_messenger/community/community_info_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/community/community_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace keys = community_keys;
using nlohmann::ordered_json;

namespace {

constexpr char kLoadFailed[] = "s344";
constexpr char kActionFailed[] = "s345";

// A reply is read into this whole before any of it reaches the state, so one that fails halfway
// changes nothing shown.
struct Info {
    ordered_json chat;
    QList<CommunityMember> members;
    bool groupBots = false;
};

Info readInfo(const ordered_json& reply) {
    Info info;
    info.chat = requireObject(reply, keys::kChat);
    for (const ordered_json& member : requireArray(reply, keys::kMembers)) {
        info.members.append(
            {requireString(member, keys::kUserId), optionalString(member, keys::kRole).value_or(QString())});
    }
    const ordered_json* bots = optionalValue(reply, keys::kGroupBotsEnabled);
    // Just a JSON true counts: the string "true" or the number 1 leaves bots off.
    info.groupBots = bots && bots->is_boolean() && bots->get<bool>();
    return info;
}

bool isTrue(const ordered_json& record, const char* key) {
    const ordered_json* value = optionalValue(record, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

// Any non-empty role counts as membership, so an unknown role such as "guest" gets the same
// controls as "member". For "admin" with bots enabled the result is notificationSwitch, bots,
// edit, memberList and leave.
CommunityControls communityControls(const QString& viewerRole, bool deleted, bool groupBotsEnabled) {
    CommunityControls controls;
    if (deleted) return controls;
    const bool member = !viewerRole.isEmpty();
    const bool owner = viewerRole == QLatin1String(keys::kRoleOwner);
    const bool admin = viewerRole == QLatin1String(keys::kRoleAdmin);
    controls.join = !member;
    controls.notificationSwitch = member;
    // Independent of membership: a viewer without a role gets this too.
    controls.bots = groupBotsEnabled;
    controls.botManager = owner;
    controls.edit = owner || admin;
    controls.memberList = member;
    controls.roleMenus = owner;
    // The owner cannot leave a community, only delete it.
    controls.leave = member && !owner;
    controls.remove = owner;
    return controls;
}

bool roleMenuFor(const CommunityControls& controls, const CommunityMember& member) {
    return controls.roleMenus && member.role != QLatin1String(keys::kRoleOwner);
}

const char* roleLabelKey(const QString& role) {
    if (role == QLatin1String(keys::kRoleOwner)) return "s330";
    if (role == QLatin1String(keys::kRoleAdmin)) return "s331";
    return "s332";
}

// The directory is kept by reference, so it must outlive the controller.
CommunityInfoController::CommunityInfoController(DirectoryController& directory, QString chatId, QObject* parent)
    : QObject(parent), m_directory(directory), m_chatId(std::move(chatId)) {}

CommunityInfoController::~CommunityInfoController() = default;

CommunityControls CommunityInfoController::controls() const {
    // Before the first load the role is empty, which would otherwise read as a non-member and
    // offer join.
    if (!m_state.loaded) return {};
    return communityControls(m_state.viewerRole, m_state.deleted, m_state.groupBotsEnabled);
}

// An equal state emits nothing. m_state is replaced before the signal, so a slot that calls
// state() or controls() sees the new values.
void CommunityInfoController::setState(CommunityInfoState state) {
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

QCoro::Task<void> CommunityInfoController::load() {
    QPointer<CommunityInfoController> self(this);
    // Empty means failure further down. The store can throw after info was filled, which is why
    // the handler resets it.
    std::optional<Info> info;
    try {
        // The id goes into the query: only a chat id's own form is sent, and encoded.
        if (!isChatId(m_chatId)) throw ArgumentError("Invalid chat id");
        const QString path =
            apiPathWithQuery(QString::fromLatin1(keys::kInfoPath), {{QString::fromLatin1(keys::kIdQuery), m_chatId}});
        const ordered_json reply = co_await m_directory.transport().request(QStringLiteral("GET"), path, std::nullopt);
        info = readInfo(reply);
        // Stored only as the community asked for, a group or channel that keeps
        // a stored chat's terms.
        QCoro::Task<void> storing = m_directory.rememberCommunity(info->chat, m_chatId);
        co_await storing;
    } catch (const std::exception&) {
        info.reset();  // the record shown before stays
    }
    if (!self) co_return;
    // Copied after the awaits, not before them, so a busy flag that action() has set is kept.
    CommunityInfoState next = m_state;
    if (!info) {
        next.errorKey = QString::fromLatin1(kLoadFailed);
        setState(std::move(next));
        co_return;
    }
    next.loaded = true;
    next.community = communityRow(info->chat);
    const ordered_json* role = optionalValue(info->chat, keys::kViewerRole);
    next.viewerRole = role && role->is_string() ? fromStd(role->get_ref<const std::string&>()) : QString();
    next.viewerMuted = isTrue(info->chat, keys::kViewerMuted);
    next.deleted = isTrue(info->chat, keys::kDeleted);
    next.members = info->members;
    next.groupBotsEnabled = info->groupBots;
    next.errorKey.clear();
    // Replaced before setState(), so a slot of stateChanged() finds the record that matches the
    // state. The move empties info->chat, so it must follow the reads above.
    m_record = std::make_shared<const ordered_json>(std::move(info->chat));
    setState(std::move(next));
}

QCoro::Task<void> CommunityInfoController::action(QString name, ordered_json extra) {
    if (m_state.busy) co_return;
    QPointer<CommunityInfoController> self(this);
    CommunityInfoState busy = m_state;
    // Set before the first suspension, so an intent that arrives during the request returns at the
    // check above.
    busy.busy = true;
    setState(std::move(busy));
    ordered_json body = ordered_json::object();
    body[keys::kId] = toStd(m_chatId);
    // setRole("bob", "admin") adds "user_id":"bob" and "role":"admin" to the id.
    for (auto& [key, value] : extra.items()) body[key] = value;
    bool done = true;
    try {
        // The directory stores the answer only when it is this community.
        QCoro::Task<void> acting = m_directory.communityAction(name, std::move(body));
        co_await acting;
    } catch (const std::exception&) {
        done = false;
    }
    if (!self) co_return;
    if (done && (name == QLatin1String(keys::kLeave) || name == QLatin1String(keys::kDelete))) {
        // No reload after leaving or deleting. The busy flag is cleared first, so slots of
        // finished() see an idle controller.
        CommunityInfoState idle = m_state;
        idle.busy = false;
        setState(std::move(idle));
        Q_EMIT finished();
        co_return;
    }
    if (done) {
        // load() keeps busy set, so intents stay refused until the reload is over. If it fails,
        // its "s344" survives, because the state is copied afresh below.
        QCoro::Task<void> loading = load();
        co_await loading;
        if (!self) co_return;
    }
    CommunityInfoState next = m_state;
    next.busy = false;
    if (!done) next.errorKey = QString::fromLatin1(kActionFailed);
    setState(std::move(next));
}

QCoro::Task<void> CommunityInfoController::join() {
    return action(QString::fromLatin1(keys::kJoin), ordered_json::object());
}

QCoro::Task<void> CommunityInfoController::setNotifications(bool on) {
    return action(QString::fromLatin1(keys::kMute), ordered_json{{keys::kMuted, !on}});
}

QCoro::Task<void> CommunityInfoController::setRole(QString userId, QString role) {
    return action(QString::fromLatin1(keys::kRoleAction),
                  ordered_json{{keys::kUserId, toStd(userId)}, {keys::kRole, toStd(role)}});
}

QCoro::Task<void> CommunityInfoController::leave() {
    return action(QString::fromLatin1(keys::kLeave), ordered_json::object());
}

QCoro::Task<void> CommunityInfoController::remove() {
    return action(QString::fromLatin1(keys::kDelete), ordered_json::object());
}

}  // namespace tarvo
