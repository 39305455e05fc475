#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace tarvo {

class AccountDocument;
class ReliableClient;
class StoredMessage;

// The stored messages of the client's last commit in ascending "sequence"
// (equal ones in stored order), all of them and by conversation key. Built
// once per client revision and kept over commits that leave the messages
// alone, so a read mark costs the chat's messages, not every stored one; new
// messages after the indexed ones are appended, not indexed again with them.
// The pointers stay valid until the next call.
class SequencedMessages {
public:
    using List = std::vector<const StoredMessage*>;

    explicit SequencedMessages(const ReliableClient& client);
    ~SequencedMessages();

    // Throws TypeError when a stored message has no integer "sequence".
    const List& all();
    // The messages of one conversation key; empty for an unknown one.
    const List& of(const QString& key);

private:
    void refresh();
    // Appends the records after the ones indexed last; false when the
    // document's list does not continue the indexed one in order.
    bool appendNewer(const AccountDocument& document);
    void rebuild(const AccountDocument& document);

    const ReliableClient& m_client;
    qint64 m_revision = -1;
    // Keeps the indexed messages alive.
    std::shared_ptr<const AccountDocument> m_document;
    List m_all;
    QHash<QString, List> m_byConversation;
};

}  // namespace tarvo
