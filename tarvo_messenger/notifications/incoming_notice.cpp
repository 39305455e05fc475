/*
 * Queues short notices along the bottom edge of a window, one visible at a time.
 * showIncomingNotice finds or makes the window's NoticeQueue and hands it the message; showNext
 * builds the frame, and dismiss, reached from either button or the timer, clears it and calls
 * showNext again until nothing waits and the host widget hides. m_current marks the notice on
 * screen and decides whether a new message has to wait. Nothing is locked, so calls belong on the
 * GUI thread.
 */
#include "tarvo_messenger/notifications/incoming_notice.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

// How long a notice stays when nobody presses a button.
constexpr int kNoticeMilliseconds = 4000;
constexpr int kMaxWidth = 560;

// One per window: shows its notices one after another over the bottom edge.
class NoticeQueue : public QWidget {
public:
    // The window owns the queue as its child. The queue is not put into a layout of the window, so
    // it watches the window's resize events to keep its place.
    explicit NoticeQueue(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("bottomNoticeHost"));
        window->installEventFilter(this);
        hide();
    }

    // Looks only among the window's direct children, so a dialog opened over another window gets a
    // queue of its own, while repeated calls for one window return the same object.
    static NoticeQueue& of(QWidget* context) {
        QWidget* window = context->window();
        if (auto* queue =
                window->findChild<NoticeQueue*>(QStringLiteral("bottomNoticeHost"), Qt::FindDirectChildrenOnly)) {
            return *queue;
        }
        return *new NoticeQueue(window);
    }

    void add(QString message, std::function<void()> open) {
        m_waiting.push_back({std::move(message), std::move(open)});
        if (!m_current) showNext();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) place();
        return QWidget::eventFilter(watched, event);
    }

private:
    struct Waiting {
        QString message;
        std::function<void()> open;
    };

    void showNext() {
        if (m_waiting.empty()) {
            hide();
            return;
        }
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        auto* notice = new QFrame(this);
        notice->setObjectName(QStringLiteral("incomingNotice"));
        notice->setProperty("role", QStringLiteral("snackbar"));
        notice->setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QVBoxLayout(notice);
        layout->setContentsMargins(16, 14, 8, 6);
        layout->setSpacing(4);
        auto* text = new QLabel(next.message, notice);
        text->setObjectName(QStringLiteral("incomingNoticeText"));
        text->setWordWrap(true);
        layout->addWidget(text);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        auto* close = new QPushButton(l10n::tr("s066"), notice);
        close->setObjectName(QStringLiteral("incomingNoticeClose"));
        setButtonKind(close, ButtonKind::Text);
        auto* open = new QPushButton(l10n::tr("s057"), notice);
        open->setObjectName(QStringLiteral("incomingNoticeOpen"));
        setButtonKind(open, ButtonKind::Text);
        buttons->addWidget(close);
        buttons->addWidget(open);
        layout->addLayout(buttons);
        auto* own = new QVBoxLayout;
        // setLayout is ignored while a layout is installed, so the one left by the previous notice
        // goes first. For the first notice the pointer is null and the delete does nothing.
        delete QWidget::layout();
        own->setContentsMargins(0, 0, 0, 0);
        own->addWidget(notice);
        setLayout(own);
        m_current = notice;

        QPointer<QFrame> shown(notice);
        connect(close, &QPushButton::clicked, this, [this, shown] { dismiss(shown); });
        connect(open, &QPushButton::clicked, this, [this, shown, callback = std::move(next.open)] {
            dismiss(shown);  // closed before the chat opens
            if (callback) callback();
        });
        // The notice is the timer's context object, so destroying the notice also cancels its
        // timer.
        QTimer::singleShot(kNoticeMilliseconds, notice, [this, shown] { dismiss(shown); });
        notice->show();
        place();
        show();
        raise();
    }

    // Acts once per notice: a second click, or the timer firing after a click, finds m_current
    // changed and returns, so it cannot close the following notice early.
    void dismiss(const QPointer<QFrame>& notice) {
        if (!notice || notice != m_current) return;
        m_current = nullptr;
        notice->hide();
        // Deferred because the call may come from a button inside this frame, which must outlive
        // its own clicked signal.
        notice->deleteLater();
        showNext();
    }

    // Centres the host: a window 1000 wide with small margins gives width 560 and x = (1000 - 560)
    // / 2 = 220. Narrower windows shrink it to keep a margin on both sides.
    void place() {
        auto* window = parentWidget();
        const int width = std::min(kMaxWidth, window->width() - 2 * kPageMargin);
        // The text wraps, so the height depends on the width; sizeHint serves when no such height
        // is reported.
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        setGeometry((window->width() - width) / 2, window->height() - height - kPageMargin, width, height);
    }

    std::deque<Waiting> m_waiting;
    QPointer<QFrame> m_current;
};

}  // namespace

QString incomingNoticeText(int count, const QString& senderName) {
    return count == 1 ? l10n::tr("s055", {senderName}) : l10n::tr("s056", {QString::number(count)});
}

void showIncomingNotice(QWidget* context, std::function<void()> open, const QString& message) {
    NoticeQueue::of(context).add(message, std::move(open));
}

}  // namespace tarvo
