/*
 * Watches the application's input events and turns a back button, a back key or a left-edge swipe
 * within the frame into a call of the back callback. Each event is first checked for lying inside
 * the frame. Buttons and keys go through decideBack, while left presses and releases feed
 * SwipeBack, which remembers a start point between the two.
 */
#include "tarvo_halden/halden_navigation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cmath>

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

void SwipeBack::press(QPointF position, bool showingList) {
    // A press at x = 31 arms the swipe, one at 32 does not. A press that does not qualify also
    // clears an older start.
    if (!showingList && position.x() < kEdge) {
        m_start = position;
    } else {
        m_start.reset();
    }
}

bool SwipeBack::release(QPointF position) {
    const std::optional<QPointF> start = m_start;
    // Cleared before the tests, so one press can complete at most one swipe, even if the same
    // release is seen again on its way up through parent widgets.
    m_start.reset();
    if (!start) return false;
    const QPointF moved = position - *start;
    // From (10, 200) to (95, 230) the move is 85 right and 30 down, which counts; ending at x = 90
    // gives exactly 80 and does not.
    return moved.x() > kDistance && std::abs(moved.y()) < kDrift;
}

BackDecision decideBack(bool showingList) {
    return showingList ? BackDecision{true, false} : BackDecision{false, true};
}

HaldenNavigation::HaldenNavigation(QWidget* scaffold, std::function<bool()> showingList, std::function<void()> onBack,
                                   QWidget* parent)
    : QWidget(parent), m_scaffold(scaffold), m_showingList(std::move(showingList)), m_onBack(std::move(onBack)) {
    setObjectName(u"haldenNavigation"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scaffold);
    // Presses land on the page's children, not here; watching the application
    // sees them all, the way a pointer listener around the page would.
    qApp->installEventFilter(this);
}

HaldenNavigation::~HaldenNavigation() {
    qApp->removeEventFilter(this);
}

// The cast drops receivers that are not widgets, such as the window object. isAncestorOf looks
// within one window only, so dialogs opened from the page are outside.
bool HaldenNavigation::inside(QObject* object) const {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && (widget == this || isAncestorOf(widget));
}

bool HaldenNavigation::handleBack() {
    const BackDecision decision = decideBack(m_showingList());
    if (decision.runBack && m_onBack) m_onBack();
    // True consumes the event; while the list shows, false lets it travel on.
    return !decision.allowPop;
}

bool HaldenNavigation::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            if (!inside(watched)) break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::BackButton) {
                return event->type() == QEvent::MouseButtonPress && handleBack();
            }
            if (mouse->button() != Qt::LeftButton) break;
            // Each child reports positions in its own coordinates; mapping to the frame makes
            // press and release comparable.
            const QPointF position = mapFromGlobal(mouse->globalPosition());
            if (event->type() == QEvent::MouseButtonPress) {
                m_swipe.press(position, m_showingList());
            } else if (m_swipe.release(position) && m_onBack) {
                m_onBack();
            }
            // Left-button events are never consumed, so the page's children still get their
            // clicks.
            break;
        }
        case QEvent::TouchCancel:
            if (inside(watched)) m_swipe.cancel();
            break;
        case QEvent::KeyPress: {
            if (!inside(watched)) break;
            if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Back)) return handleBack();
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tarvo
