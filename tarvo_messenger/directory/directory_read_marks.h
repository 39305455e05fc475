#pragma once

#include <QSet>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "tarvo_messenger/directory/sequenced_messages.h"

namespace tarvo {

class DirectoryController;
class DirectoryState;
class StoredMessage;

// Read marks and new-message observation of one DirectoryController, which
// owns it and runs its edits in the change queue. The edits change the step's
// copy of the module synchronously; the queries read the directory's last
// commit.
class DirectoryReadMarks {
public:
    explicit DirectoryReadMarks(DirectoryController& directory);
    ~DirectoryReadMarks();

    // Edit: passes every visible incoming message of the key, up to upTo when
    // given; see DirectoryController::markRead.
    void markRead(nlohmann::ordered_json& module, const QString& key, std::optional<qint64> upTo);
    // Edit: records an opened sealed message and clears its unread mark; true
    // when a mark was cleared.
    bool markReadable(nlohmann::ordered_json& module, const nlohmann::ordered_json& message);
    void rememberReadable(const nlohmann::ordered_json& message);
    // The read mark in state, or just before the first visible message still
    // marked unread.
    qint64 readThrough(const DirectoryState& state, const QString& key);
    // Edit: the new messages of other chats since the last observation; see
    // DirectoryController::observe.
    std::vector<nlohmann::ordered_json> observe(nlohmann::ordered_json& module, const std::optional<QString>& screenKey,
                                                qint64 readPosition);

    // The stored messages it reads, by conversation.
    SequencedMessages& messages() { return m_messages; }

private:
    void seen(nlohmann::ordered_json& module, const StoredMessage& message);
    bool clearUnread(nlohmann::ordered_json& module, const QString& key, qint64 sequence);

    DirectoryController& m_directory;
    SequencedMessages m_messages;
    // "<key>:<sequence>" of sealed messages opened on this device; never stored.
    QSet<QString> m_readable;
};

}  // namespace tarvo
