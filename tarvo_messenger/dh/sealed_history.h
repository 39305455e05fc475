#pragma once

#include <QSet>
#include <QString>

namespace tarvo {

class ReliableClient;

// Which peers the account has sealed direct history with (see
// dh_state::sealedHistoryPeers), found in one pass over the client's last
// commit per revision instead of one pass per question.
class SealedHistory {
public:
    explicit SealedHistory(const ReliableClient& client);

    bool has(const QString& peerId) const;

private:
    const ReliableClient& m_client;
    // A cache of the client's document; filled on first question per revision.
    mutable qint64 m_revision = -1;
    mutable QSet<QString> m_peers;
};

}  // namespace tarvo
