#pragma once

#include <QCoroFwd>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/async/single_flight.h"
#include "tarvo_messenger/directory/directory_edit.h"

namespace tarvo {

class ApiTransport;
class DirectoryController;

// Synchronisation of one DirectoryController's chats, deletions, contacts
// and communities with the server. Owned by the controller; requests run
// outside its change queue, their merges inside it. A failure stores nothing
// of its reply. Coroutines fail with StateError("Directory closed") when the
// controller is gone before they finish.
class DirectorySync {
public:
    // Runs an edit as one step of the directory's change queue.
    using Change = std::function<QCoro::Task<void>(DirectoryEdit<void> edit)>;

    DirectorySync(DirectoryController& directory, ApiTransport& transport, Change change);
    ~DirectorySync();

    QCoro::Task<void> fetchChats();
    // Shared by every caller while it runs.
    QCoro::Task<void> fetchDeletions();
    QCoro::Task<void> fetchContacts();
    QCoro::Task<void> saveContact(QString peerId, QString name);
    QCoro::Task<void> deleteContact(QString peerId);
    QCoro::Task<QString> createChat(QString chatId, QString peerId, QString mode, QString title);
    QCoro::Task<void> deleteChat(QString key);
    QCoro::Task<void> communityAction(QString action, nlohmann::ordered_json body);
    QCoro::Task<void> rememberCommunity(nlohmann::ordered_json record);
    QCoro::Task<void> rememberCommunity(nlohmann::ordered_json record, QString requestedId);

private:
    QCoro::Task<void> mergeChats(nlohmann::ordered_json reply);
    QCoro::Task<void> loadDeletions();
    QCoro::Task<void> applyDeletions(nlohmann::ordered_json list);
    QCoro::Task<void> loadContacts();
    QCoro::Task<void> replaceContacts(nlohmann::ordered_json reply);
    QCoro::Task<void> changeContact(QString path, nlohmann::ordered_json body);
    QCoro::Task<void> storeCommunity(nlohmann::ordered_json record, std::optional<QString> requestedId);
    QCoro::Task<void> runCommunityAction(QString action, nlohmann::ordered_json body);

    DirectoryController& m_directory;
    ApiTransport& m_transport;
    Change m_change;
    // Running fetches; a finished one counts as none.
    SingleFlight<void> m_contactsFetch;
    SingleFlight<void> m_deletionsFetch;
};

}  // namespace tarvo
