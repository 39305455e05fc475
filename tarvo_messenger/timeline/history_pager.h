#pragma once

#include <QCoroFwd>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

namespace tarvo {

class ApiRequester;

// One page of a conversation's history, ascending by sequence.
struct HistoryPage {
    std::vector<nlohmann::ordered_json> messages;
    bool hasMore = false;
};

// Where a page starts: the newest messages (no cursor), or those before or after a sequence.
struct HistoryCursor {
    enum class Direction { Latest, Before, After };
    Direction direction = Direction::Latest;
    qint64 sequence = 0;

    static HistoryCursor latest() { return {}; }
    static HistoryCursor before(qint64 sequence) { return {Direction::Before, sequence}; }
    static HistoryCursor after(qint64 sequence) { return {Direction::After, sequence}; }
};

// Stores a page before it is shown; the timeline awaits it.
using HistoryPageSink = std::function<QCoro::Task<void>(std::vector<nlohmann::ordered_json>)>;

// The query path of one page. A chat id must be 32 lower-case hex
// (ArgumentError "Invalid chat"), so it can never add query parameters; a
// peer id is percent-encoded.
QString historyPath(const QString& chatId, const QString& peerId, HistoryCursor cursor, int limit);
// The history search's page: the same scope, then the limit, then the cursor
// when there is one: "/api/v1/history?chat_id=...&limit=50&before=77".
QString searchPagePath(const QString& chatId, const QString& peerId, std::optional<qint64> before, int limit);

// The messages of a history answer, each a fresh copy. Throws
// StateError("Invalid history page") when "messages" is not a list of objects.
HistoryPage historyPageOf(nlohmann::ordered_json answer);

// GETs one page and hands its messages to sink before returning it; a failure
// of either is the page's failure. api must outlive the call.
QCoro::Task<HistoryPage> fetchHistoryPage(ApiRequester& api, QString path, HistoryPageSink sink);

}  // namespace tarvo
