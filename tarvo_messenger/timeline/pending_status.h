#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QTimer;
class QToolButton;

namespace tarvo {

// The mark under a message still in the outbox: empty for the first 2 s after
// the send, then a clock, or a retry button when onRetry is given. The row
// keeps its 24 px height while empty, so the bubble does not jump.
class PendingStatus : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 kDelayMs = 2000;

    // pendingSince: when this device sent it; none counts as now.
    PendingStatus(std::optional<QDateTime> pendingSince, std::function<void()> onRetry, QWidget* parent = nullptr);

    bool isShown() const { return m_shown; }

private:
    void reveal();

    bool m_shown = false;
    QTimer* m_timer = nullptr;
    QLabel* m_clock = nullptr;
    QToolButton* m_retry = nullptr;
};

}  // namespace tarvo
