#pragma once

#include <QCoroFwd>
#include <QObject>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "tarvo_messenger/timeline/history_pager.h"
#include "tarvo_messenger/timeline/timeline_state.h"

namespace tarvo {

class ApiRequester;

// The rules of one chat's message timeline, without widgets: the first load
// (around the unread mark, a chosen message or the newest page), paging
// older/newer/latest, the fallback to stored messages, the two-step jump, the
// merge of pending and just-sent messages and the read reports. The view
// tells it what is on screen (reportVisible, setDistanceToEnd) and acts on
// its requests (revealRequested, centerRequested).
class TimelineController : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstPageLimit = 5;
    static constexpr int kPageLimit = 30;

    // api must outlive the controller. sink stores each page before it is shown.
    TimelineController(ApiRequester& api, TimelineInputs inputs, HistoryPageSink sink, QObject* parent = nullptr);
    ~TimelineController() override;

    const TimelineState& state() const { return m_state; }
    const TimelineInputs& inputs() const { return m_inputs; }

    // Starts the first load (once).
    void start();
    // New inputs from the chat screen's rebuild.
    void setInputs(TimelineInputs inputs);

    // The window, the sent messages it lacks and the outbox, in this order.
    std::vector<nlohmann::ordered_json> displayed();
    // displayed() would be empty; without copying a message.
    bool displaysNothing() const {
        return m_state.window.empty() && m_state.sentLocally.empty() && m_inputs.pending.empty();
    }

    // The loading operations; none throws, each shows its failure as error().
    // Coroutines: they end quietly when the controller is gone meanwhile.
    QCoro::Task<void> load();
    QCoro::Task<void> older();
    QCoro::Task<void> fresh();
    QCoro::Task<void> latestPage();
    // The jump button: to the first unread message when the user is above
    // the read mark, else to the newest. visibleThrough: the greatest stored
    // sequence on screen.
    QCoro::Task<void> jumpDown(std::optional<qint64> visibleThrough);
    // The view has put the jump's centre at the top; ends the jump.
    void finishJump();

    // The error button's action.
    void retry();
    // Asks for a newer page when the end is near (distance in pixels).
    void loadNearEnd(double distanceToEnd);
    // Reports reading up to visibleThrough (none: nothing new on screen).
    void reportVisible(std::optional<qint64> visibleThrough);
    void stopFollowing();
    void revealOutgoing();
    // The view reached its end after a reveal.
    void revealed();
    void setBrowsedUp(bool browsedUp);
    // The distance to the list's end in pixels, none without a laid-out list.
    void setDistanceToEnd(std::function<std::optional<double>()> probe) { m_distanceToEnd = std::move(probe); }

    bool canAdvance() const;
    bool showsJumpButton(std::optional<double> distanceToEnd) const;

Q_SIGNALS:
    void stateChanged();
    // The window was (re)loaded from the server.
    void loaded();
    // Messages up to sequence have been on screen; strictly increasing.
    void read(qint64 sequence);
    // Bring the end of the list into view after the next layout.
    void revealRequested();
    // Put the centre item at the top after the next layout, then call finishJump.
    void centerRequested();

private:
    QCoro::Task<HistoryPage> fetch(HistoryCursor cursor, int limit);
    void fallBackToStored();
    void changed();
    void jumpToLatest();
    void applyFollowRule();
    void fetchStoredMeanwhile();

    ApiRequester& m_api;
    TimelineInputs m_inputs;
    HistoryPageSink m_sink;
    TimelineState m_state;
    std::function<std::optional<double>()> m_distanceToEnd;
    bool m_started = false;
    bool m_applyingRules = false;
};

}  // namespace tarvo
