/*
 * Answers from a set of peers that is rebuilt when the client's revision has moved.
 */
#include "tarvo_messenger/dh/sealed_history.h"

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/dh/dh_state.h"

namespace tarvo {

SealedHistory::SealedHistory(const ReliableClient& client) : m_client(client) {}

bool SealedHistory::has(const QString& peerId) const {
    const qint64 revision = m_client.revision();
    if (m_revision != revision) {
        // The revision is noted after the scan, so a scan that throws is repeated.
        m_peers = dh_state::sealedHistoryPeers(m_client.document(), m_client.userId());
        m_revision = revision;
    }
    return m_peers.contains(peerId);
}

}  // namespace tarvo
