/*
 * Keeps the loaded part of a conversation, the window, and decides which history page to fetch and
 * when the view should scroll. The paging coroutines share m_state: its loading, loadingNewer,
 * loadingOlder and jumping flags keep clashing requests apart, and changed() runs the follow rule
 * and announces the new state. Work that has to wait for a running request is noted in
 * latestPending or storedWhileLoading for a later method to pick up. The view takes part through
 * signals: after centerRequested it has to call finishJump(), and after revealRequested a call to
 * revealed() ends the search for the followed message.
 */
#include "tarvo_messenger/timeline/timeline_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/message_record.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/timeline/timeline_keys.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = timeline_keys;

namespace {

// An item's identity: its id, or its client message id when it has none.
QString identity(const ordered_json& message) {
    const QString id = message_record::text(message, keys::kId);
    return id.isEmpty() ? message_record::text(message, keys::kClientMessageId) : id;
}

bool isMetadataOnly(const ordered_json& message) {
    const auto it = message.find(keys::kMetadataOnly);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

std::optional<qint64> firstSequence(const std::vector<ordered_json>& messages) {
    return messages.empty() ? std::nullopt : message_record::sequence(messages.front());
}

LocalizedText loadFailure() {
    return l10n::text("s205");
}

}  // namespace

TimelineController::TimelineController(ApiRequester& api, TimelineInputs inputs, HistoryPageSink sink, QObject* parent)
    : QObject(parent), m_api(api), m_inputs(std::move(inputs)), m_sink(std::move(sink)) {
    m_state.followId = m_inputs.followClientMessageId;
    // Starts at what is already read, so reportVisible() emits read only for messages beyond it.
    m_state.reportedThrough = m_inputs.readSequence;
}

TimelineController::~TimelineController() = default;

void TimelineController::start() {
    // load() has no check of its own against a second run, so start() lets only its first call
    // through.
    if (m_started) return;
    m_started = true;
    launch(this, load(), {});
}

void TimelineController::changed() {
    // The follow rules look at every rebuild; a rule's own rebuild must not re-enter them.
    if (!m_applyingRules) {
        m_applyingRules = true;
        applyFollowRule();
        m_applyingRules = false;
    }
    Q_EMIT stateChanged();
}

void TimelineController::applyFollowRule() {
    if (m_state.loading || !m_state.followId) return;
    if (m_state.hasNewer) {
        // Without the error check a failed latestPage() would be launched again at once, as its
        // closing changed() leads back here. loadingNewer blocks a second request while one is
        // under way.
        if (!m_state.loadingNewer && !m_state.error) launch(this, latestPage(), {});
        return;
    }
    // The window reaches the end here, so the message can be revealed as soon as it is displayed;
    // until then followId stays set and the next changed() looks again.
    const auto shown = displayed();
    const bool contains = std::any_of(shown.begin(), shown.end(), [&](const ordered_json& message) {
        return message_record::text(message, keys::kClientMessageId) == *m_state.followId;
    });
    if (contains) revealOutgoing();
}

QCoro::Task<HistoryPage> TimelineController::fetch(HistoryCursor cursor, int limit) {
    // Not a coroutine: everything of this object is read before the request starts.
    return fetchHistoryPage(m_api, historyPath(m_inputs.chatId, m_inputs.peerId, cursor, limit), m_sink);
}

QCoro::Task<void> TimelineController::load() {
    // The controller may be destroyed while a request is awaited. The guard turns null then, and
    // each resumption has to test it before it touches a member.
    QPointer<TimelineController> self(this);
    m_state.loading = true;
    m_state.error.reset();
    changed();
    try {
        if (m_inputs.focusSequence) {
            const qint64 focus = *m_inputs.focusSequence;
            HistoryPage before = co_await fetch(HistoryCursor::before(focus), kFirstPageLimit);
            if (!self) co_return;
            // The cursor excludes its own sequence, so focus - 1 brings the focused message
            // itself: for focus 77 the first page ends at 76 at the latest and this one begins at
            // 77.
            HistoryPage after = co_await fetch(HistoryCursor::after(focus - 1), kPageLimit);
            if (!self) co_return;
            // If the focused message is gone, the next newer one becomes the centre, else the
            // nearest older one; with both pages empty there is none.
            m_state.centerSequence = !after.messages.empty()    ? message_record::sequence(after.messages.front())
                                     : !before.messages.empty() ? message_record::sequence(before.messages.back())
                                                                : std::nullopt;
            std::vector<ordered_json> window = std::move(before.messages);
            window.insert(window.end(), std::make_move_iterator(after.messages.begin()),
                          std::make_move_iterator(after.messages.end()));
            const bool found = std::any_of(window.begin(), window.end(), [&](const ordered_json& message) {
                return message_record::sequence(message) == focus;
            });
            m_state.error = found ? std::nullopt : std::optional(l10n::text("tools_message_unavailable"));
            m_state.window = std::move(window);
            m_state.hasOlder = before.hasMore;
            m_state.hasNewer = after.hasMore;
            m_state.loading = false;
            changed();
            Q_EMIT loaded();
            if (self) fetchStoredMeanwhile();
            co_return;
        }
        const bool atUnread = m_inputs.openAtUnread;
        const qint64 readSequence = m_inputs.readSequence;
        // With readSequence 40 the pages are before 41 and after 40, so 40 closes the read part
        // and 41 opens the unread one.
        const HistoryCursor firstCursor = atUnread ? HistoryCursor::before(readSequence + 1) : HistoryCursor::latest();
        HistoryPage first = co_await fetch(firstCursor, kFirstPageLimit);
        if (!self) co_return;
        const bool firstHasMore = first.hasMore;
        std::vector<ordered_json> list = std::move(first.messages);
        std::optional<qint64> anchor;
        bool hasNewer = false;
        if (atUnread) {
            HistoryPage unread = co_await fetch(HistoryCursor::after(readSequence), kPageLimit);
            if (!self) co_return;
            if (!unread.messages.empty()) {
                anchor = message_record::sequence(unread.messages.front());
                list.insert(list.end(), std::make_move_iterator(unread.messages.begin()),
                            std::make_move_iterator(unread.messages.end()));
            }
            // An empty page that claims more counts as the end; otherwise paging would ask again
            // from the same sequence.
            hasNewer = unread.hasMore && !unread.messages.empty();
        }
        m_state.hasOlder = firstHasMore;
        m_state.hasNewer = hasNewer;
        m_state.centerSequence = anchor ? anchor : firstSequence(list);
        m_state.window = std::move(list);
        m_state.loading = false;
        changed();
        Q_EMIT loaded();
    } catch (const std::exception&) {
        if (!self) co_return;
        fallBackToStored();
    }
    if (!self) co_return;
    fetchStoredMeanwhile();
}

void TimelineController::fallBackToStored() {
    std::vector<ordered_json> read;
    std::vector<ordered_json> unread;
    for (const auto& message : m_inputs.cached) {
        if (isMetadataOnly(message)) continue;
        const bool isUnread =
            m_inputs.openAtUnread && message_record::sequence(message).value_or(0) > m_inputs.readSequence;
        (isUnread ? unread : read).push_back(message);
    }
    // The last read and the first unread messages are kept, so the cut window still meets at the
    // read boundary: with readSequence 40 it loses messages from the far ends, not from around 40
    // and 41. This relies on cached being in ascending order.
    std::vector<ordered_json> window(read.end() - std::min<std::ptrdiff_t>(read.size(), kFirstPageLimit), read.end());
    window.insert(window.end(), unread.begin(), unread.begin() + std::min<std::ptrdiff_t>(unread.size(), kPageLimit));
    m_state.centerSequence = !unread.empty() ? message_record::sequence(unread.front()) : firstSequence(window);
    m_state.hasNewer = unread.size() > static_cast<std::size_t>(kPageLimit);
    m_state.window = std::move(window);
    m_state.loading = false;
    m_state.error = loadFailure();
    changed();
}

QCoro::Task<void> TimelineController::older() {
    if (m_state.loading || m_state.loadingOlder || m_state.jumping || !m_state.hasOlder || m_state.window.empty()) {
        co_return;
    }
    QPointer<TimelineController> self(this);
    const QString anchorIdentity = identity(m_state.window.front());
    const qint64 oldest = message_record::sequence(m_state.window.front()).value_or(0);
    m_state.loadingOlder = true;
    changed();
    try {
        HistoryPage page = co_await fetch(HistoryCursor::before(oldest), kPageLimit);
        if (!self) co_return;
        // A latest page or jump may have replaced the window meanwhile: prepending
        // this page would show the gap between it and the new window as continuous.
        if (!m_state.window.empty() && identity(m_state.window.front()) == anchorIdentity) {
            m_state.window.insert(m_state.window.begin(), std::make_move_iterator(page.messages.begin()),
                                  std::make_move_iterator(page.messages.end()));
            m_state.hasOlder = page.hasMore;
            m_state.error.reset();
        }
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.error = loadFailure();
    }
    // Reached after a success, a discarded page and a failure alike, so the flag cannot stay set
    // and block later calls.
    m_state.loadingOlder = false;
    changed();
}

QCoro::Task<void> TimelineController::fresh() {
    if (m_state.loadingNewer || m_state.loading || m_state.jumping) co_return;
    QPointer<TimelineController> self(this);
    m_state.loadingNewer = true;
    const bool hadNewer = m_state.hasNewer;
    // Measured before the request: appended messages push the end further away, and a reader who
    // was at the end would no longer seem to be.
    const auto distance = m_distanceToEnd ? m_distanceToEnd() : std::nullopt;
    const bool atEnd = distance && std::max(0.0, *distance) < 1;
    const qint64 after =
        m_state.window.empty() ? m_inputs.readSequence : message_record::sequence(m_state.window.back()).value_or(0);
    changed();
    try {
        HistoryPage page = co_await fetch(HistoryCursor::after(after), kPageLimit);
        if (!self) co_return;
        QSet<QString> seen;
        // Built after the await, from the window as it is now. An identity found in the window or
        // earlier in the page is skipped, so a message is not appended twice.
        for (const auto& message : m_state.window) seen.insert(identity(message));
        for (auto& message : page.messages) {
            const QString id = identity(message);
            if (seen.contains(id)) continue;
            seen.insert(id);
            m_state.window.push_back(std::move(message));
        }
        m_state.hasNewer = page.hasMore && !page.messages.empty();
        if (!m_state.centerSequence) m_state.centerSequence = firstSequence(m_state.window);
        m_state.error.reset();
        changed();
        // Scrolls along only for a reader who was at the true end before; with hadNewer set, the
        // window's end was not the conversation's.
        if (!hadNewer && !m_state.hasNewer && atEnd) revealOutgoing();
        Q_EMIT loaded();
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.error = loadFailure();
    }
    if (!self) co_return;
    m_state.loadingNewer = false;
    changed();
    if (m_state.latestPending) {
        co_await latestPage();
    } else {
        fetchStoredMeanwhile();
    }
}

QCoro::Task<void> TimelineController::latestPage() {
    // Set first, so that a call refused on the next line is remembered; fresh(), latestPage() and
    // finishJump() check the flag when they end.
    m_state.latestPending = true;
    if (m_state.loadingNewer || m_state.loading || m_state.jumping) co_return;
    QPointer<TimelineController> self(this);
    m_state.latestPending = false;
    m_state.loadingNewer = true;
    changed();
    try {
        HistoryPage page = co_await fetch(HistoryCursor::latest(), kPageLimit);
        if (!self) co_return;
        // The window is replaced, not extended, as there may be messages between the old one and
        // this page that were not loaded.
        m_state.window = std::move(page.messages);
        m_state.error.reset();
        m_state.hasOlder = page.hasMore;
        m_state.hasNewer = false;
        m_state.centerSequence = firstSequence(m_state.window);
        changed();
        revealOutgoing();
        Q_EMIT loaded();
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.error = loadFailure();
    }
    if (!self) co_return;
    m_state.loadingNewer = false;
    changed();
    if (m_state.latestPending) {
        co_await latestPage();
    } else {
        fetchStoredMeanwhile();
    }
}

QCoro::Task<void> TimelineController::jumpDown(std::optional<qint64> visibleThrough) {
    if (m_state.loading || m_state.loadingNewer || m_state.loadingOlder || m_state.jumping) co_return;
    const qint64 readCursor = m_inputs.readCursor;
    // Goes straight to the end when nothing is unread or the reader has already got to readCursor.
    // With unread messages, readCursor 120, visibleThrough 95 and browsedUp set, the jump goes to
    // the first message after 120 instead. An unknown visibleThrough counts as having reached
    // readCursor.
    if (m_inputs.unreadCount == 0 || (!m_state.browsedUp && m_state.reportedThrough >= readCursor) ||
        visibleThrough.value_or(readCursor) >= readCursor) {
        jumpToLatest();
        co_return;
    }
    QPointer<TimelineController> self(this);
    // A message still being followed would pull the view to the end and away from the unread ones.
    stopFollowing();
    m_state.jumping = true;
    changed();
    try {
        const HistoryPage unread = co_await fetch(HistoryCursor::after(readCursor), kPageLimit);
        if (!self) co_return;
        if (unread.messages.empty()) {
            // latestPage() refuses to run while jumping is set, so the flag has to be cleared
            // before jumpToLatest().
            m_state.jumping = false;
            changed();
            jumpToLatest();
            fetchStoredMeanwhile();
            co_return;
        }
        const qint64 firstUnread = message_record::sequence(unread.messages.front()).value_or(0);
        // Asks from the first unread message found, not from readCursor, so the two pages join
        // without a gap.
        HistoryPage before = co_await fetch(HistoryCursor::before(firstUnread), kFirstPageLimit);
        if (!self) co_return;
        m_state.browsedUp = false;
        m_state.window = std::move(before.messages);
        m_state.window.insert(m_state.window.end(), unread.messages.begin(), unread.messages.end());
        m_state.centerSequence = firstUnread;
        m_state.hasOlder = before.hasMore;
        m_state.hasNewer = unread.hasMore;
        m_state.error.reset();
        changed();
        // jumping stays set until finishJump(): older(), fresh(), latestPage() and reportVisible()
        // hold back while the view moves to the new centre.
        Q_EMIT centerRequested();
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.jumping = false;
        m_state.error = loadFailure();
        changed();
        fetchStoredMeanwhile();
    }
}

void TimelineController::finishJump() {
    if (!m_state.jumping) return;
    m_state.jumping = false;
    changed();
    Q_EMIT loaded();
    // jumpDown() cleared the follow id, so one that is set here came in during the jump and wins
    // over staying at the unread messages.
    if (m_state.latestPending || m_state.followId) {
        launch(this, latestPage(), {});
    } else {
        fetchStoredMeanwhile();
    }
}

void TimelineController::fetchStoredMeanwhile() {
    if (!m_state.storedWhileLoading || m_state.loading || m_state.loadingNewer || m_state.jumping) return;
    m_state.storedWhileLoading = false;
    // Usually the window has it already: a page's own messages are stored before it shows.
    const qint64 shownThrough =
        m_state.window.empty() ? 0 : message_record::sequence(m_state.window.back()).value_or(0);
    // When the window ends at 56 and latestSequence is 58, fresh() asks for what follows 56. With
    // hasNewer set, ordinary paging gets there later.
    if (!m_state.hasNewer && m_inputs.latestSequence > shownThrough) launch(this, fresh(), {});
}

void TimelineController::jumpToLatest() {
    m_state.browsedUp = false;
    // With newer pages still to load, the window's end is not the conversation's, so scrolling
    // alone would not get there.
    if (m_state.hasNewer) {
        launch(this, latestPage(), {});
    } else {
        revealOutgoing();
    }
}

void TimelineController::retry() {
    if (m_state.window.empty()) {
        launch(this, load(), {});
    } else if (!m_state.hasNewer) {
        launch(this, older(), {});
    } else if (!m_state.followId) {
        launch(this, fresh(), {});
    } else {
        launch(this, latestPage(), {});
    }
}

void TimelineController::loadNearEnd(double distanceToEnd) {
    // A set error stops this, since otherwise scrolling near the end would keep repeating a
    // failing request.
    if (m_state.hasNewer && !m_state.error && std::max(0.0, distanceToEnd) < 300) launch(this, fresh(), {});
}

void TimelineController::reportVisible(std::optional<qint64> visibleThrough) {
    if (m_state.jumping || m_state.loading) return;
    const qint64 through = visibleThrough.value_or(m_state.reportedThrough);
    // The reported position only moves forward: after 58, a visible 50 or an unknown one emits
    // nothing.
    if (through <= m_state.reportedThrough) return;
    m_state.reportedThrough = through;
    Q_EMIT read(through);
}

void TimelineController::stopFollowing() {
    m_state.following = false;
    m_state.followId.reset();
}

void TimelineController::revealOutgoing() {
    // Set before the signal, because revealed() does nothing unless following is set.
    m_state.following = true;
    Q_EMIT revealRequested();
}

void TimelineController::revealed() {
    if (m_state.following) m_state.followId.reset();
}

void TimelineController::setBrowsedUp(bool browsedUp) {
    m_state.browsedUp = browsedUp;
}

bool TimelineController::canAdvance() const {
    return m_inputs.canAdvanceChannel && !m_state.hasNewer && !m_state.loading && !m_state.loadingNewer &&
           !m_state.error;
}

bool TimelineController::showsJumpButton(std::optional<double> distanceToEnd) const {
    if (m_state.loading) return false;
    if (m_state.hasNewer) return true;
    return distanceToEnd && *distanceToEnd > 200;
}

void TimelineController::setInputs(TimelineInputs inputs) {
    QSet<QString> wasPending;
    // Must be read from the old inputs, before the move below. A pending entry that turns up in
    // the new cached list with a sequence has been sent, and sentLocally keeps it on display until
    // the window contains it.
    for (const auto& entry : m_inputs.pending) {
        const QString id = message_record::text(entry, keys::kClientMessageId);
        if (!id.isEmpty()) wasPending.insert(id);
    }
    for (const auto& message : inputs.cached) {
        const QString id = message_record::text(message, keys::kClientMessageId);
        if (!id.isEmpty() && wasPending.contains(id) && !isMetadataOnly(message) && message_record::sequence(message)) {
            m_state.sentLocally[id] = message;
        }
    }
    const bool followChanged = inputs.followClientMessageId != m_inputs.followClientMessageId;
    const bool latestChanged = inputs.latestSequence != m_inputs.latestSequence;
    m_inputs = std::move(inputs);
    // Only a changed id is taken over; copying an equal one would bring back a follow that
    // revealed() or stopFollowing() had ended.
    if (followChanged) m_state.followId = m_inputs.followClientMessageId;
    if (latestChanged) {
        // A page under way may have been answered before this message was stored.
        if (m_state.loading || m_state.loadingNewer || m_state.jumping) {
            m_state.storedWhileLoading = true;
        } else if (!m_state.hasNewer) {
            launch(this, fresh(), {});
        }
    }
    changed();
}

std::vector<ordered_json> TimelineController::displayed() {
    QSet<QString> inWindow;
    for (const auto& message : m_state.window) {
        const QString id = message_record::text(message, keys::kClientMessageId);
        if (!id.isEmpty()) inWindow.insert(id);
    }
    for (auto it = m_state.sentLocally.begin(); it != m_state.sentLocally.end();) {
        // Once the window holds the message, the local copy is dropped for good, so calling
        // displayed() changes m_state.
        it = inWindow.contains(it->first) ? m_state.sentLocally.erase(it) : std::next(it);
    }
    std::vector<ordered_json> list = m_state.window;
    for (const auto& [id, message] : m_state.sentLocally) list.push_back(message);
    std::stable_sort(list.begin(), list.end(), [](const ordered_json& a, const ordered_json& b) {
        return message_record::sequence(a).value_or(0) < message_record::sequence(b).value_or(0);
    });
    QSet<QString> taken;
    for (const auto& message : list) {
        const QString id = message_record::text(message, keys::kClientMessageId);
        if (!id.isEmpty()) taken.insert(id);
    }
    for (const auto& entry : m_inputs.pending) {
        // Pending entries are added after the sort, so they stay last whatever their sequence. One
        // whose id is already in the list is left out, so a sent message does not show twice.
        if (!taken.contains(message_record::text(entry, keys::kClientMessageId))) list.push_back(entry);
    }
    return list;
}

}  // namespace tarvo
