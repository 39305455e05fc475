/*
 * Builds the query paths for pages of chat history and turns the server's JSON answers into
 * HistoryPage values. Both path builders take their scope from scopeItems(), which throws on a
 * malformed chat id before there is a path to request. fetchHistoryPage() requests, parses, stores
 * and returns in that order, so a page that fails to parse does not reach the sink.
 */
#include "tarvo_messenger/timeline/history_pager.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/timeline/timeline_keys.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = timeline_keys;

namespace {

// The page's scope: a chat id must be 32 lower-case hex, so it can never add
// query parameters; a peer id is percent-encoded by the query builder.
std::vector<QueryItem> scopeItems(const QString& chatId, const QString& peerId) {
    std::vector<QueryItem> items;
    // The chat id wins when both are given; the peer id is used only when the chat id is empty.
    if (!chatId.isEmpty()) {
        if (!isValidHexId(chatId)) throw ArgumentError("Invalid chat");
        items.emplace_back(QString::fromLatin1(keys::kChatId), chatId);
    } else {
        items.emplace_back(QString::fromLatin1(keys::kPeerId), peerId);
    }
    return items;
}

}  // namespace

QString historyPath(const QString& chatId, const QString& peerId, HistoryCursor cursor, int limit) {
    std::vector<QueryItem> items = scopeItems(chatId, peerId);
    // A Latest cursor adds neither parameter, so its sequence is ignored.
    if (cursor.direction == HistoryCursor::Direction::Before) {
        items.emplace_back(QString::fromLatin1(keys::kBefore), QString::number(cursor.sequence));
    } else if (cursor.direction == HistoryCursor::Direction::After) {
        items.emplace_back(QString::fromLatin1(keys::kAfter), QString::number(cursor.sequence));
    }
    items.emplace_back(QString::fromLatin1(keys::kLimit), QString::number(limit));
    return apiPathWithQuery(QString::fromLatin1(keys::kHistoryPath), items);
}

QString searchPagePath(const QString& chatId, const QString& peerId, std::optional<qint64> before, int limit) {
    std::vector<QueryItem> items = scopeItems(chatId, peerId);
    items.emplace_back(QString::fromLatin1(keys::kLimit), QString::number(limit));
    if (before) items.emplace_back(QString::fromLatin1(keys::kBefore), QString::number(*before));
    return apiPathWithQuery(QString::fromLatin1(keys::kHistoryPath), items);
}

HistoryPage historyPageOf(ordered_json answer) {
    const auto messages = answer.is_object() ? answer.find(keys::kMessages) : answer.end();
    if (!answer.is_object() || messages == answer.end() || !messages->is_array()) {
        throw StateError("Invalid history page");
    }
    HistoryPage page;
    page.messages.reserve(messages->size());
    for (auto& message : *messages) {
        // One entry that is not an object fails the whole page, so a caller does not get a partly
        // filled one.
        if (!message.is_object()) throw StateError("Invalid history page");
        page.messages.push_back(std::move(message));
    }
    const auto hasMore = answer.find(keys::kHasMore);
    // A missing or non-boolean flag counts as false, so paging stops there instead of failing.
    page.hasMore = hasMore != answer.end() && hasMore->is_boolean() && hasMore->get<bool>();
    return page;
}

// path and sink are taken by value so that the coroutine frame keeps them alive across its
// suspensions.
QCoro::Task<HistoryPage> fetchHistoryPage(ApiRequester& api, QString path, HistoryPageSink sink) {
    const std::optional<ordered_json> noBody;
    ordered_json answer = co_await api.request(QStringLiteral("GET"), path, noBody);
    HistoryPage page = historyPageOf(std::move(answer));
    // The sink takes its vector by value and gets a copy here, which leaves page whole for the
    // return.
    if (sink) co_await sink(page.messages);
    co_return page;
}

}  // namespace tarvo
