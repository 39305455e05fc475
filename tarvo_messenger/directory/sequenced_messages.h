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
// alone, so a read mark costs the chat's messages, not every stored one.
// A commit that merged messages (new ones, an older page, a replaced record)
// changes only what it touched: the blocks the stored list shares with the
// indexed one are skipped. The index is made whole again when the change
// cannot be placed exactly (a sequence met twice in one conversation, a list
// out of order). The pointers stay valid until the next call.
class SequencedMessages {
public:
    using List = std::vector<const StoredMessage*>;

    explicit SequencedMessages(const ReliableClient& client);
    ~SequencedMessages();

    // Throws TypeError when a stored message has no integer "sequence".
    const List& all();
    // The messages of one conversation key; empty for an unknown one.
    const List& of(const QString& key);
    // True when the stored list itself ascends, so that of(key) is also the
    // conversation's messages in stored order. Throws as all().
    bool inStoredOrder();

private:
    void refresh();
    // Applies what changed from indexed to document; false when the index
    // must be made whole instead. May leave the index half changed then.
    bool update(const AccountDocument& indexed, const AccountDocument& document);
    void rebuild(const AccountDocument& document);

    const ReliableClient& m_client;
    qint64 m_revision = -1;
    // Keeps the indexed messages alive.
    std::shared_ptr<const AccountDocument> m_document;
    // The indexed document's list ascends by "sequence".
    bool m_ascending = false;
    List m_all;
    // m_all is to be read again from m_document (which ascends).
    bool m_allStale = false;
    QHash<QString, List> m_byConversation;
};

}  // namespace tarvo
