/*
 * Searches chat history in steps and reports progress as one state value. search() builds a
 * scanner from the chosen chats plus two functions, one fetching a page and one opening a message,
 * and launches step(), which publishes the state before it awaits the scanner and again
 * afterwards. more() runs further steps on the same scanner. m_scanner also marks which search is
 * current: a step holds its own shared reference and compares it with the member on resuming.
 */
#include "tarvo_messenger/chat_tools/history_browser_controller.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/pipeline/envelope_keys.h"
#include "tarvo_messenger/chat_tools/history_keys.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = account_keys;

// Shown for any failure of a step; step() drops the exception itself, so the view cannot tell a
// failed request from a malformed page.
constexpr char kHistoryError[] = "tools_history_error";

QCoro::Task<HistoryPage> fetchPage(ApiTransport* transport, ChatEntry chat, std::optional<qint64> cursor) {
    // searchPagePath refuses a chat id that is not 32 hex and encodes the
    // peer, so neither can add parameters to the query.
    const QString path = searchPagePath(chat.chatId, chat.peer, cursor, HistoryScanner::kPageSize);
    QCoro::Task<ordered_json> requesting = transport->request(QStringLiteral("GET"), path, std::nullopt);
    const ordered_json answer = co_await std::move(requesting);
    co_return historyPageOf(answer);
}

// Takes the message by value because the coroutine may suspend while it is being opened. A message
// without a content object or content type throws before anything is opened.
QCoro::Task<QString> inspectMessage(QPointer<DhController> dh, ordered_json message) {
    const ordered_json* content = optionalValue(message, ak::kContent);
    if (!content || !content->is_object()) throw FormatError("Invalid message content");
    const std::optional<QString> contentType = message_record::optionalText(*content, envelope_keys::kContentType);
    if (!contentType) throw FormatError("Invalid message content");
    // Checked just before use, since the controller may have been destroyed after the scan began.
    if (!dh) throw ClosedError();
    if (contentType->contains(QLatin1String(history_keys::kFileMarker))) {
        QCoro::Task<QString> opening = dh->inspectFile(std::move(message));
        const QString descriptor = co_await std::move(opening);
        const std::optional<QString> name =
            message_record::optionalText(parseJson(descriptor), history_keys::kFileName);
        // A descriptor without a name still yields a label, so the file can be listed.
        co_return name.value_or(l10n::tr("tools_file"));
    }
    QCoro::Task<QString> opening = dh->inspectText(std::move(message));
    const QString text = co_await std::move(opening);
    co_return text;
}

}  // namespace

HistoryBrowserController::HistoryBrowserController(DirectoryController& directory, ApiTransport& transport,
                                                   DhController& dh, std::optional<ChatEntry> chat, bool media,
                                                   QObject* parent)
    : QObject(parent), m_directory(directory), m_transport(transport), m_dh(&dh), m_chat(std::move(chat)) {
    // Set only here; each search hands the same mode to its scanner.
    m_state.media = media;
}

HistoryBrowserController::~HistoryBrowserController() {
    close();
}

// The reference points into the current scanner, so do not keep it across search(), which replaces
// that scanner. Before the first search it refers to a shared empty list.
const QList<HistoryHit>& HistoryBrowserController::hits() const {
    static const QList<HistoryHit> none;
    return m_scanner ? m_scanner->hits() : none;
}

QString HistoryBrowserController::source(const HistoryHit& hit) const {
    const QString title = hit.chat.title.isEmpty() ? m_directory.name(hit.chat.peer) : hit.chat.title;
    const QString sender = hit.message ? message_record::text(*hit.message, ak::kSenderId) : QString();
    return title + QStringLiteral(" · ") + sender;
}

HistoryScanner::Fetch HistoryBrowserController::fetchFrom(ApiTransport& transport) {
    ApiTransport* target = &transport;
    return
        [target](ChatEntry chat, std::optional<qint64> cursor) { return fetchPage(target, std::move(chat), cursor); };
}

HistoryScanner::Inspect HistoryBrowserController::inspectWith(DhController& dh) {
    // The scanner can outlive this call by many steps, so the function holds a guarded pointer
    // that inspectMessage() tests.
    QPointer<DhController> opener(&dh);
    return [opener](ordered_json message) { return inspectMessage(opener, std::move(message)); };
}

void HistoryBrowserController::begin() {
    // The scanner test makes a second call harmless: it does not restart a listing already begun.
    if (m_state.media && !m_scanner) search(QString());
}

void HistoryBrowserController::search(QString query) {
    if (m_closed) return;
    // The old scanner may still be awaited by a step that shares it; cancelling makes that step
    // end early instead of reading on.
    if (m_scanner) m_scanner->cancel();
    QList<ChatEntry> chats;
    if (m_chat) {
        chats.append(*m_chat);
    } else {
        // The list is taken once, so chats that join the directory later are covered only by the
        // next search.
        chats = *m_directory.chats();
    }
    // Captures the directory rather than this, because a suspended step can keep the scanner alive
    // after the controller is gone.
    DirectoryController* directory = &m_directory;
    auto visible = [directory](const ordered_json& message) { return directory->visible(message); };
    m_scanner = std::make_shared<HistoryScanner>(std::move(chats), inspectWith(*m_dh), fetchFrom(m_transport),
                                                 m_state.media, std::move(query), std::move(visible));
    m_state.scanning = true;
    m_state.busy = false;
    // Raised before the step starts, so the first state it publishes already carries the new
    // number along with the new scanner's zero counts.
    ++m_state.generation;
    // step() reports its own failures in the state.
    launch(this, step(m_scanner), std::function<void(std::exception_ptr)>());
}

void HistoryBrowserController::more() {
    // Two steps on one scanner would share its cursors and could request the same page twice,
    // hence the busy test.
    if (m_closed || !m_scanner || m_state.busy || !m_scanner->hasMore()) return;
    launch(this, step(m_scanner), std::function<void(std::exception_ptr)>());
}

void HistoryBrowserController::close() {
    // Never reset: search() and more() do nothing from here on, while hits() still returns what
    // was found.
    m_closed = true;
    if (m_scanner) m_scanner->cancel();
}

QCoro::Task<void> HistoryBrowserController::step(std::shared_ptr<HistoryScanner> scanner) {
    // Tested before any member after the await, as the controller may be destroyed while the step
    // is suspended.
    QPointer<HistoryBrowserController> self(this);
    m_state.busy = true;
    m_state.errorKey.reset();
    update();
    bool failed = false;
    try {
        co_await scanner->next();
    } catch (const std::exception&) {
        failed = true;
    }
    // A replaced or closed search keeps its late results to itself.
    if (!self || m_closed || scanner != m_scanner) co_return;
    if (failed) m_state.errorKey = QString::fromLatin1(kHistoryError);
    // Reached only by the current search's step, so a late, replaced one cannot clear the flag
    // while its successor is running.
    m_state.busy = false;
    update();
}

void HistoryBrowserController::update() {
    if (m_scanner) {
        m_state.scanned = m_scanner->scanned();
        m_state.failed = m_scanner->failed();
        // The cast cannot overflow, as the scanner stops at kMaxHits.
        m_state.hitCount = int(m_scanner->hits().size());
        m_state.hasMore = m_scanner->hasMore();
    }
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
