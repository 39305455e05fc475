#include "tarvo_messenger/timeline/pending_status.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"

namespace tarvo {

PendingStatus::PendingStatus(std::optional<QDateTime> pendingSince, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pendingStatus"));
    setFixedHeight(24);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    if (onRetry) {
        m_retry = new QToolButton(this);
        m_retry->setObjectName(QStringLiteral("pendingRetry"));
        m_retry->setText(QStringLiteral("\u21BB"));
        m_retry->setToolTip(l10n::tr("tools_send_error"));
        m_retry->setAccessibleName(l10n::tr("tools_send_error"));
        connect(m_retry, &QToolButton::clicked, this, [retry = std::move(onRetry)] { retry(); });
        m_retry->hide();
        layout->addWidget(m_retry);
    } else {
        m_clock = new QLabel(QStringLiteral("\U0001F552"), this);
        m_clock->setObjectName(QStringLiteral("pendingClock"));
        m_clock->setToolTip(l10n::tr("s115"));
        m_clock->setAccessibleName(l10n::tr("s115"));
        m_clock->hide();
        layout->addWidget(m_clock);
    }
    // Counted from the send, so a rebuilt bubble does not wait 2 s again.
    const qint64 elapsed = pendingSince ? pendingSince->msecsTo(QDateTime::currentDateTimeUtc()) : 0;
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
