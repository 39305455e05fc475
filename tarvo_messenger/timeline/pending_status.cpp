/*
 * Shows a delayed clock or retry button for a message that is still waiting. The constructor
 * builds exactly one of the two, hidden, depending on whether onRetry is set, and works out how
 * much of the delay is left. reveal() then runs at once or from the single-shot timer.
 */
#include "tarvo_messenger/timeline/pending_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {
// The row is 24 px high; its marks are small icons.
constexpr int kRowHeight = 24;
constexpr int kMarkSize = 16;
}  // namespace

PendingStatus::PendingStatus(std::optional<QDateTime> pendingSince, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pendingStatus"));
    setFixedHeight(kRowHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    if (onRetry) {
        m_retry = makeIconButton(Icon::Refresh, "tools_send_error", QStringLiteral("pendingRetry"), this);
        m_retry->setProperty("compact", true);
        m_retry->setIcon(materialIcon(Icon::Refresh, IconTone::Error));
        m_retry->setIconSize(QSize(kMarkSize, kMarkSize));
        m_retry->setFixedSize(kRowHeight, kRowHeight);
        // The callback is moved into the lambda, so onRetry must not be used after this line.
        connect(m_retry, &QToolButton::clicked, this, [retry = std::move(onRetry)] { retry(); });
        // An explicit hide() is needed: otherwise showing the row would show its child too.
        m_retry->hide();
        layout->addWidget(m_retry);
    } else {
        m_clock = iconLabel(Icon::Schedule, kMarkSize, IconTone::OnSurfaceVariant, this);
        m_clock->setObjectName(QStringLiteral("pendingClock"));
        m_clock->setToolTip(l10n::tr("s115"));
        m_clock->setAccessibleName(l10n::tr("s115"));
        m_clock->hide();
        layout->addWidget(m_clock);
    }
    // Counted from the send, so a rebuilt bubble does not wait 2 s again.
    const qint64 elapsed = pendingSince ? pendingSince->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
    // A send 500 ms ago leaves 1500 ms; one 5 s ago leaves -3000 and is revealed at once, without
    // a timer.
    const qint64 remaining = kDelayMs - elapsed;
    if (remaining <= 0) {
        reveal();
    } else {
        m_timer = new QTimer(this);  // dies with the view, so it never fires after removal
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &PendingStatus::reveal);
        m_timer->start(static_cast<int>(remaining));
    }
}

void PendingStatus::reveal() {
    m_shown = true;
    if (m_clock) m_clock->show();
    if (m_retry) m_retry->show();
}

}  // namespace tarvo
