/*
 * Creates a community or changes an existing one by posting its fields and storing the reply in
 * the directory. Whether a record was given at construction decides the mode for good, and with it
 * the path and whether a type is sent. A save marks the state busy, which turns away further saves
 * and type changes until it ends. It yields a record only when both the request and the storing
 * succeed.
 */
#include "tarvo_messenger/community/community_edit_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <exception>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/community/community_keys.h"
#include "tarvo_messenger/community/community_record.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace keys = community_keys;
using nlohmann::ordered_json;

CommunityEditController::CommunityEditController(DirectoryController& directory, std::optional<ordered_json> record,
                                                 QObject* parent)
    : QObject(parent), m_directory(directory), m_creating(!record) {
    if (record) {
        const CommunityRow row = communityRow(*record);
        m_id = row.id;
        m_initialTitle = row.title;
        m_initialDescription = row.description;
    } else {
        // Drawn once per controller, not per save, so a retry names the same community as the
        // first attempt.
        m_id = DirectoryController::newId();
    }
}

CommunityEditController::~CommunityEditController() = default;

// Equal states are dropped, so listeners hear only of real changes.
void CommunityEditController::setState(CommunityEditState state) {
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

void CommunityEditController::setType(const QString& type) {
    if (!m_creating || m_state.busy) return;
    // An unknown type is ignored and the earlier choice stays.
    if (type != QLatin1String(keys::kTypeGroup) && type != QLatin1String(keys::kTypeChannel)) return;
    CommunityEditState next = m_state;
    next.type = type;
    setState(std::move(next));
}

QCoro::Task<std::optional<ordered_json>> CommunityEditController::save(QString title, QString description) {
    if (m_state.busy) co_return std::nullopt;
    QPointer<CommunityEditController> self(this);
    CommunityEditState busy = m_state;
    busy.busy = true;
    setState(std::move(busy));

    // The body is filled before the first suspension, from the title, description and type as they
    // are at the call.
    ordered_json body = ordered_json::object();
    body[keys::kId] = toStd(m_id);
    if (m_creating) body[keys::kType] = toStd(m_state.type);
    body[keys::kTitle] = toStd(title.trimmed());
    body[keys::kDescription] = toStd(description.trimmed());
    const QString path =
        QLatin1String(directory_keys::kCommunitiesPath) + QLatin1String(m_creating ? keys::kCreate : keys::kUpdate);
    std::optional<ordered_json> saved;
    try {
        ordered_json reply = co_await m_directory.transport().request(QStringLiteral("POST"), path, std::move(body));
        // Stored only as the community asked for, a group or channel that keeps
        // a stored chat's terms.
        QCoro::Task<void> storing = m_directory.rememberCommunity(reply, m_id);
        co_await storing;
        // Set last: a reply the directory refuses counts as a failure, even though the server has
        // already answered.
        saved = std::move(reply);
    } catch (const std::exception&) {
        saved.reset();  // the id stays for a retry
    }
    // The controller may have been deleted during either wait; from here on its members are used
    // again.
    if (!self) co_return std::nullopt;
    CommunityEditState next = m_state;
    next.busy = false;
    if (!saved) next.errorKey = QStringLiteral("s339");
    setState(std::move(next));
    co_return saved;
}

}  // namespace tarvo
