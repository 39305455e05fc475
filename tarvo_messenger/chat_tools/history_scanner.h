#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/timeline/history_pager.h"

namespace tarvo {

// One message the history search found.
struct HistoryHit {
    ChatEntry chat;
    // A copy of the message as the server sent it.
    std::shared_ptr<const nlohmann::ordered_json> message;
    // The text that matched, or the media label.
    QString text;

    // The message's "sequence".
    qint64 sequence() const;
};

// Searches the server-side history of some chats on the client: pages
// backwards through each conversation, one page per chat in turn, opens every
// message and keeps the hits. The owner keeps it alive (shared) while a step
// runs; cancel() makes a running step end at its next check.
class HistoryScanner {
public:
    // One page of chat's history ending below cursor (none: the newest).
    using Fetch = std::function<QCoro::Task<HistoryPage>(ChatEntry chat, std::optional<qint64> cursor)>;
    // The searchable text of a message; throws when it cannot be opened.
    using Inspect = std::function<QCoro::Task<QString>(nlohmann::ordered_json message)>;
    // The message is not hidden by a deletion mark.
    using Visible = std::function<bool(const nlohmann::ordered_json& message)>;

    static constexpr int kPagesPerStep = 3;
    static constexpr int kPageSize = 50;
    static constexpr int kMaxHits = 1000;

    // Each conversation key of chats counts once; query is trimmed here.
    HistoryScanner(QList<ChatEntry> chats, Inspect inspect, Fetch fetch, bool media, QString query, Visible visible);
    ~HistoryScanner();

    // One step of at most kPagesPerStep pages. Throws the page request's
    // failure, or StateError for a page message without an integer
    // "sequence"; the hits found so far stay and that chat is asked again
    // from the same cursor in a later step.
    QCoro::Task<void> next();
    // Fewer exhausted conversations than chats, and fewer than kMaxHits hits.
    bool hasMore() const;
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    const QList<HistoryHit>& hits() const { return m_hits; }
    // Messages considered, each once.
    int scanned() const { return m_scanned; }
    // Messages whose text could not be opened.
    int failed() const { return m_failed; }
    bool media() const { return m_media; }

private:
    QCoro::Task<void> scanPage(ChatEntry chat);

    QList<ChatEntry> m_chats;
    Fetch m_fetch;
    Inspect m_inspect;
    Visible m_visible;
    QString m_query;  // lower case
    bool m_media = false;
    QList<HistoryHit> m_hits;
    QHash<QString, qint64> m_cursors;
    QSet<QString> m_exhausted;
    QSet<QString> m_seen;
    bool m_cancelled = false;
    int m_scanned = 0;
    int m_failed = 0;
    qint64 m_nextIndex = 0;
};

}  // namespace tarvo
