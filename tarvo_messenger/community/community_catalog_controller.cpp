/*
 * Loads the community catalogue page by page, filters it locally and stores the community that
 * gets opened. A load asks for the page after the current cursor, checks the whole reply, then
 * appends its rows and raw records together, so one index serves both lists. State changes go out
 * as a modified copy through one setter, which signals only real differences. After a suspension
 * the coroutines check that the controller still exists before touching its members.
 */
#include "tarvo_messenger/community/community_catalog_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <exception>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/community/community_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace keys = community_keys;
using nlohmann::ordered_json;

namespace {

constexpr char kLoadFailed[] = "s333";

struct Page {
    std::vector<ordered_json> records;
    QString cursor;
    bool more = false;
};

// A reply of any other form fails the whole page.
Page readPage(const ordered_json& reply) {
    Page page;
    for (const ordered_json& record : requireArray(reply, keys::kCommunities)) {
        if (!record.is_object()) throw FormatError("Community record is not an object");
        page.records.push_back(record);
    }
    const ordered_json* more = optionalValue(reply, keys::kHasMore);
    // A missing or non-boolean flag counts as false, which makes this the last page.
    page.more = more && more->is_boolean() && more->get<bool>();
    // The last page may leave the cursor out; one to follow must have it.
    const std::optional<QString> cursor = optionalString(reply, keys::kNextCursor);
    if (page.more && !cursor) throw FormatError("Community page without cursor");
    page.cursor = cursor.value_or(QString());
    return page;
}

}  // namespace

CommunityCatalogController::CommunityCatalogController(DirectoryController& directory, QObject* parent)
    : QObject(parent), m_directory(directory) {}

CommunityCatalogController::~CommunityCatalogController() = default;

void CommunityCatalogController::setState(CommunityCatalogState state) {
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

// Returns positions rather than rows, so a filtered view can still name the matching raw record.
QList<int> CommunityCatalogController::filtered(const QList<CommunityRow>& rows, const QString& query) const {
    QList<int> shown;
    for (int i = 0; i < rows.size(); ++i) {
        if (communityMatches(rows.at(i), query)) shown.append(i);
    }
    return shown;
}

// May run while a page is loading: the new query is in m_state, where load() picks it up after the
// reply.
void CommunityCatalogController::setQuery(const QString& query) {
    CommunityCatalogState next = m_state;
    next.query = query;
    next.shown = filtered(next.loaded, query);
    setState(std::move(next));
}

QCoro::Task<void> CommunityCatalogController::load() {
    // Two loads at once would ask after the same cursor and append the same page twice.
    if (m_state.busy) co_return;
    QPointer<CommunityCatalogController> self(this);
    CommunityCatalogState busy = m_state;
    busy.busy = true;
    setState(std::move(busy));
    // The cursor is the server's text: encoded, it can never add or cut off
    // query parameters ("&", "#").
    const QString path =
        apiPathWithQuery(QString::fromLatin1(keys::kListPath), {{QString::fromLatin1(keys::kAfter), m_cursor}});
    std::optional<Page> page;
    try {
        const ordered_json reply = co_await m_directory.transport().request(QStringLiteral("GET"), path, std::nullopt);
        // Parsed inside the try, so a malformed reply ends like a failed request and no part of
        // its page is appended.
        page = readPage(reply);
    } catch (const std::exception&) {
        page.reset();  // every failure reads "could not be loaded"; what was loaded stays
    }
    if (!self) co_return;
    // Copied again after the wait; reusing the earlier copy would undo a query set in the
    // meantime.
    CommunityCatalogState next = m_state;
    next.busy = false;
    if (page) {
        for (ordered_json& record : page->records) {
            // The row is made before the record is moved from, and both are appended in the same
            // pass to keep their indexes equal.
            next.loaded.append(communityRow(record));
            m_records.push_back(std::move(record));
        }
        next.shown = filtered(next.loaded, next.query);
        next.moreAvailable = page->more;
        next.errorKey.clear();
        // Moves on only after success, so a load after a failure asks for the same page again.
        m_cursor = page->cursor;
    } else {
        next.errorKey = QString::fromLatin1(kLoadFailed);
    }
    setState(std::move(next));
}

QCoro::Task<std::optional<QString>> CommunityCatalogController::open(int index) {
    // index counts loaded rows, not visible ones: with shown = {2, 5}, the second visible row is
    // opened with 5.
    if (index < 0 || index >= int(m_records.size())) co_return std::nullopt;
    // openRecord takes its record by value, so pages that arrive during the storing cannot move it
    // away.
    QCoro::Task<std::optional<QString>> opening = openRecord(m_records.at(std::size_t(index)));
    co_return co_await opening;
}

QCoro::Task<std::optional<QString>> CommunityCatalogController::openRecord(ordered_json record) {
    QPointer<CommunityCatalogController> self(this);
    // Read now, because the record is moved into the directory call below.
    const QString id = communityRow(record).id;
    bool stored = true;
    try {
        // The directory refuses anything but a group or channel that keeps a
        // stored chat's terms.
        QCoro::Task<void> storing = m_directory.rememberCommunity(std::move(record));
        co_await storing;
    } catch (const std::exception&) {
        stored = false;
    }
    if (!self) co_return std::nullopt;
    if (!stored) {
        CommunityCatalogState next = m_state;
        next.errorKey = QString::fromLatin1(kLoadFailed);
        setState(std::move(next));
        co_return std::nullopt;
    }
    co_return u'@' + id;
}

}  // namespace tarvo
