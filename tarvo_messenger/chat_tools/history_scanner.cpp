/*
 * Scans several chats' histories in turn, newest messages first, and collects those that match a
 * query or, in media mode, files, voice notes and texts with links. next() picks a chat that is
 * not exhausted and scanPage() fetches and filters one page of it. Cursors, exhausted chats and
 * seen messages are kept between steps, so each step continues where the last one stopped. Steps
 * must not overlap, since they share this state without a lock.
 */
#include "tarvo_messenger/chat_tools/history_scanner.h"

#include <QCoroTask>
#include <limits>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/envelope_keys.h"
#include "tarvo_messenger/chat_tools/history_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = account_keys;
namespace hk = history_keys;

// An absent key or a non-boolean value, such as 1, counts as false.
bool isTrue(const ordered_json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

QString contentTypeOf(const ordered_json& message) {
    const auto content = message.find(ak::kContent);
    if (content == message.end() || !content->is_object()) return {};
    return message_record::text(*content, envelope_keys::kContentType);
}

// Looks for the scheme only, so a bare domain name does not count as a link.
bool hasWebLink(const QString& text) {
    return text.contains(QLatin1String("http://"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

qint64 HistoryHit::sequence() const {
    return message ? message_record::sequence(*message).value_or(0) : 0;
}

HistoryScanner::HistoryScanner(QList<ChatEntry> chats, Inspect inspect, Fetch fetch, bool media, QString query,
                               Visible visible)
    : m_fetch(std::move(fetch)),
      m_inspect(std::move(inspect)),
      m_visible(std::move(visible)),
      m_query(query.trimmed().toLower()),
      m_media(media) {
    QSet<QString> keys;
    for (ChatEntry& chat : chats) {
        const QString key = chat.key();
        // Duplicates must go: two entries with one key could add only one exhausted key, so
        // hasMore() would stay true and the skipping loop in next() would never end.
        if (keys.contains(key)) continue;
        keys.insert(key);
        m_chats.append(std::move(chat));
    }
}

HistoryScanner::~HistoryScanner() = default;

bool HistoryScanner::hasMore() const {
    return m_exhausted.size() < m_chats.size() && m_hits.size() < kMaxHits;
}

QCoro::Task<void> HistoryScanner::next() {
    for (int page = 0; page < kPagesPerStep; ++page) {
        // hasMore() also guarantees a non-empty list with a chat still open, which the modulo and
        // the skipping loop below rely on.
        if (m_cancelled || !hasMore()) co_return;
        const qsizetype count = m_chats.size();
        while (m_exhausted.contains(m_chats.at(m_nextIndex % count).key())) ++m_nextIndex;
        ChatEntry chat = m_chats.at(m_nextIndex % count);
        // Advanced before the await, so a chat whose request fails does not block the others. With
        // chats A and B and three pages per step, the steps read A, B, A and then B, A, B.
        ++m_nextIndex;
        co_await scanPage(std::move(chat));
    }
}

QCoro::Task<void> HistoryScanner::scanPage(ChatEntry chat) {
    const QString key = chat.key();
    std::optional<qint64> cursor;
    if (const auto it = m_cursors.constFind(key); it != m_cursors.cend()) cursor = *it;
    QCoro::Task<HistoryPage> fetching = m_fetch(chat, cursor);
    const HistoryPage page = co_await std::move(fetching);
    // Leaves the cursor unmoved; the fetched page is dropped.
    if (m_cancelled) co_return;

    qint64 lowest = std::numeric_limits<qint64>::max();
    // Newest first, so the hits of one chat come in the order the user reads back.
    for (auto it = page.messages.rbegin(); it != page.messages.rend(); ++it) {
        if (m_cancelled) co_return;
        const ordered_json& message = *it;
        const std::optional<qint64> sequence = message.is_object() ? message_record::sequence(message) : std::nullopt;
        if (!sequence) throw StateError("Invalid history page");
        // Taken before the filters, so a page of hidden messages still moves the cursor down.
        lowest = std::min(lowest, *sequence);
        if (!m_visible(message) || isTrue(message, hk::kModerated) || isTrue(message, ak::kMetadataOnly)) continue;
        // Joined with the chat key because two chats may use the same number. When a page is asked
        // for again after a failure, this keeps its handled messages from being counted or listed
        // twice.
        const QString seenKey = key + QLatin1Char(':') + QString::number(*sequence);
        if (m_seen.contains(seenKey)) continue;
        m_seen.insert(seenKey);
        // Counted before the type is known, so a text search includes files here though it never
        // opens them.
        ++m_scanned;

        const QString contentType = contentTypeOf(message);
        const bool textType = contentType.startsWith(QLatin1String(hk::kTextPrefix));
        QString text;
        if (textType) {
            try {
                QCoro::Task<QString> opening = m_inspect(message);
                text = co_await std::move(opening);
            } catch (const std::exception&) {
                // Already marked as seen, so this scanner does not try the message again.
                ++m_failed;
                continue;
            }
        } else {
            if (!m_media) continue;
            if (contentType.contains(QLatin1String(hk::kFileMarker))) {
                text = l10n::tr("tools_file");
                try {
                    QCoro::Task<QString> opening = m_inspect(message);
                    text = co_await std::move(opening);
                } catch (const std::exception&) {
                    // The generic label set above remains, so an unopenable file counts as failed
                    // and can still be a hit.
                    ++m_failed;
                }
            } else if (contentType.contains(QLatin1String(hk::kVoiceMarker))) {
                text = l10n::tr("tools_voice");
            } else {
                continue;
            }
        }
        // Cancellation may have come while the message was being opened.
        if (m_cancelled) co_return;
        if (m_media && textType && !hasWebLink(text)) continue;
        // Both sides are lower case: the query " Report " was stored as "report" and matches
        // "REPORT.pdf".
        if (!m_query.isEmpty() && !text.toLower().contains(m_query)) continue;
        // The message is copied because the page it belongs to ends with this call.
        m_hits.append(HistoryHit{chat, std::make_shared<const ordered_json>(message), std::move(text)});
        if (m_hits.size() >= kMaxHits) break;
    }

    // A page whose oldest message is not below its cursor would be asked for forever.
    if (page.messages.empty() || !page.hasMore || (cursor && lowest >= *cursor)) {
        m_exhausted.insert(key);
    } else {
        // A page holding 71 to 120 stores 71, so the next request ends below 71.
        m_cursors.insert(key, lowest);
    }
}

}  // namespace tarvo
