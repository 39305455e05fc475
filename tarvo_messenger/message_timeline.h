#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/timeline/history_pager.h"
#include "tarvo_messenger/timeline/timeline_state.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tarvo {

class ApiRequester;
class ProgressRing;
class TimelineController;
class TimelineListView;

// Builds the view of one message (the bubble); pending is true for an outbox
// entry (no "sequence"). The timeline owns what it returns.
using TimelineItemBuilder =
    std::function<QWidget*(const nlohmann::ordered_json& message, bool pending, QWidget* parent)>;

// One chat's message timeline: the error button, the older-page progress,
// the virtualised list around its centre item with date chips and the unread
// divider, the jump button and, in channels, the pull panel. Only the items
// on screen have widgets, so a chat of any length costs what is shown.
class MessageTimeline : public QWidget {
    Q_OBJECT

public:
    // api must outlive the timeline; sink stores every page before it is shown.
    // Starts the first load at once.
    MessageTimeline(ApiRequester& api, TimelineInputs inputs, HistoryPageSink sink, TimelineItemBuilder builder,
                    QWidget* parent = nullptr);
    ~MessageTimeline() override;

    TimelineController& controller() { return *m_controller; }
    // New inputs from the chat screen (stored and pending messages, read marks, ...).
    void setInputs(TimelineInputs inputs);
    // The greatest sequence of the stored messages on screen.
    std::optional<qint64> visibleThrough() const;
    // Message widgets alive now.
    int builtItemCount() const;
    // Builds the views of the pending messages again (their retry offer changed).
    void rebuildPending();

Q_SIGNALS:
    // Messages up to sequence have been on screen (strictly increasing).
    void read(qint64 sequence);
    // The window was (re)loaded from the server.
    void loaded();
    // The user asked for the next unread channel.
    void advanceRequested();

private:
    void render();
    void jumpDown();

    std::unique_ptr<TimelineController> m_controller;
    QPushButton* m_error = nullptr;
    QProgressBar* m_olderProgress = nullptr;
    QProgressBar* m_loadingIndicator = nullptr;
    TimelineListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_jump = nullptr;
    QLabel* m_badge = nullptr;
    QToolButton* m_jumpButton = nullptr;
    ProgressRing* m_jumpRing = nullptr;
    QWidget* m_pullPanel = nullptr;
    QLabel* m_pullHint = nullptr;
    QPushButton* m_nextChannel = nullptr;
};

}  // namespace tarvo
