/*
 * Shows one chat as a list that keeps widgets just for the messages near the viewport and
 * estimates or remembers the height of the others. The controller holds the state: its change
 * signal leads to setItems, which rebuilds the item list, lays it out and queues a frame. That
 * frame runs from the event loop, settles pending reveals and jumps, then reports what is visible,
 * may load newer pages and refreshes the surrounding controls. Wheel, scroll bar and touch input
 * meet in setOffset, which clamps the position, stops following the end when it lands above it and
 * asks for older pages near the top. Positions are measured from the centre item, so the extents
 * reach from a negative or zero minimum to a positive or zero maximum.
 */
#include "tarvo_messenger/message_timeline.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/message_record.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/timeline/progress_ring.h"
#include "tarvo_messenger/timeline/pull_gesture.h"
#include "tarvo_messenger/timeline/timeline_controller.h"
#include "tarvo_messenger/timeline/timeline_keys.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = timeline_keys;

namespace {

// Height assumed for an item until its widget has been measured.
constexpr int kEstimatedHeight = 56;
// Distance in pixels from the oldest loaded item below which a move upwards asks for the older
// page.
constexpr double kOlderTrigger = 160;
// Slack in pixels within which the list counts as being at its end for the pull gesture; following
// uses a tighter half pixel.
constexpr double kAtEnd = 24;

// The key for widgets and cached heights. The client id comes first, so a pending message and its
// stored copy with the same client id share one key, and the measured height carries over.
QString identityOf(const ordered_json& message) {
    const QString clientId = message_record::text(message, keys::kClientMessageId);
    return clientId.isEmpty() ? message_record::text(message, keys::kId) : clientId;
}

// Gives the day in the user's own time zone, so chips change at local midnight: 23:30 UTC on 1 May
// counts as 2 May at UTC+2. A missing or unparseable time gives no date, and the message gets no
// chip.
std::optional<QDate> localDate(const ordered_json& message) {
    const QString text = message_record::text(message, keys::kCreatedAt);
    if (text.isEmpty()) return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
    return time.toLocalTime().date();
}

}  // namespace

// The list: a scroll area that lays out only what is on screen. Offsets are
// measured from the top of the centre item (offset 0), older items sit at
// negative offsets, so prepending an older page moves nothing on screen.
class TimelineListView : public QAbstractScrollArea {
public:
    TimelineListView(TimelineController& controller, TimelineItemBuilder builder, QWidget* parent)
        : QAbstractScrollArea(parent), m_controller(controller), m_builder(std::move(builder)) {
        setObjectName(QStringLiteral("timelineList"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) { userScrolled(value); });
        connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { m_controller.stopFollowing(); });
    }

    std::function<void()> afterFrame;
    std::function<void()> advance;

    // Replaces the whole list, oldest message first. Widgets whose item is unchanged are carried
    // over, the others are deleted, and relayout builds what the viewport needs.
    void setItems(std::vector<ordered_json> messages, std::optional<qint64> centerSequence, bool openAtUnread) {
        std::vector<Item> items;
        items.reserve(messages.size());
        std::optional<QDate> previous;
        for (auto& message : messages) {
            Item item;
            item.identity = identityOf(message);
            item.sequence = message_record::sequence(message);
            const auto date = localDate(message);
            if (date && (!previous || *previous != *date)) {
                item.chip = QLocale(l10n::language().code()).toString(*date, QLocale::LongFormat);
            }
            // Set even when the message has no date, so the next dated message gets a chip again:
            // 1 May, no date, 1 May puts chips on the first and the third.
            previous = date;
            // The test of item.sequence keeps a pending message from matching an empty
            // centerSequence, as two empty optionals compare equal.
            item.divider = openAtUnread && item.sequence && item.sequence == centerSequence;
            item.message = std::move(message);
            items.push_back(std::move(item));
        }
        // Without a centre sequence, or when no item carries it, the oldest item becomes the
        // centre.
        int center = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (centerSequence && items[i].sequence == centerSequence) center = static_cast<int>(i);
        }
        const QString centerIdentity = items.empty() ? QString() : items[center].identity;
        // The offset is relative to the centre item, so it stays valid while that item stays the
        // same, whatever was added around it. A new centre makes the old number meaningless, and
        // the list starts at the new centre's top.
        if (centerIdentity != m_centerIdentity) m_offset = 0;
        // A widget stays when its item is unchanged (same message, chip and divider).
        QHash<QString, Built> keep;
        for (const auto& item : items) {
            auto it = m_built.find(item.identity);
            if (it == m_built.end()) continue;
            if (it->message == item.message && it->chip == item.chip && it->divider == item.divider) {
                keep.insert(item.identity, *it);
                // Taking kept entries out leaves m_built with just the outdated widgets, which are
                // deleted below. An entry left in both tables would have its frame deleted while
                // still in use.
                m_built.erase(it);
            }
        }
        for (const auto& built : std::as_const(m_built)) delete built.frame;
        m_built = std::move(keep);
        m_items = std::move(items);
        m_center = center;
        m_centerIdentity = centerIdentity;
        relayout();
        scheduleFrame();
    }

    // Finds the greatest sequence with more than one pixel on screen, skipping pending messages
    // and items without a widget. With a viewport of 600, a top at 599 is too low to count, and an
    // item at -40 with height 41 shows just one pixel and does not count either.
    std::optional<qint64> visibleThrough() const {
        // The list is hidden while the first page loads, so nothing is reported as seen then.
        if (!isVisible()) return std::nullopt;
        const double height = viewport()->height();
        std::optional<qint64> through;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            if (!item.sequence || !m_built.contains(item.identity)) continue;
            const double top = m_tops[i] - m_offset;
            if (top >= height - 1) continue;
            if (top + heightOf(item) > 1) through = std::max(through.value_or(*item.sequence), *item.sequence);
        }
        return through;
    }

    // The lowest offset: the top of the oldest item, which is 0 when that item is the centre and
    // negative when older ones precede it.
    double minExtent() const { return m_tops.empty() ? 0 : std::min(0.0, m_tops.front()); }
    double maxExtent() const {
        // The highest offset puts the last item's bottom at the viewport's bottom: a last top of
        // 900, height 100 and viewport 600 give 400. Content after the centre that is shorter than
        // the viewport gives 0, which leaves the centre item at the top.
        const double after = m_items.empty() ? 0 : m_tops.back() + heightOf(m_items.back());
        return std::max(0.0, after - viewport()->height());
    }
    std::optional<double> distanceToEnd() const { return std::max(0.0, maxExtent() - m_offset); }
    double distanceToTop() const { return std::max(0.0, m_offset - minExtent()); }
    bool atEnd() const { return maxExtent() - m_offset < kAtEnd; }
    int builtCount() const { return static_cast<int>(m_built.size()); }

    void queueReveal() {
        m_revealQueued = true;
        scheduleFrame();
    }
    void queueCenter() {
        m_centerQueued = true;
        scheduleFrame();
    }
    void resetPull() { m_pull.reset(); }
    // Deletes the widgets of messages without a sequence so that relayout calls the builder for
    // them again. Their cached heights stay and serve as estimates until the new widgets are
    // measured.
    void dropPending() {
        for (auto it = m_built.begin(); it != m_built.end();) {
            if (message_record::sequence(it->message)) {
                ++it;
                continue;
            }
            delete it->frame;
            it = m_built.erase(it);
        }
        relayout();
        scheduleFrame();
    }
    bool pullArmed() const { return m_pull.armed(); }
    std::function<void()> pullChanged;

protected:
    void resizeEvent(QResizeEvent* event) override {
        const bool wasAtEnd = m_laidOut && maxExtent() - m_offset < 0.5;
        QAbstractScrollArea::resizeEvent(event);
        relayout();
        // A resize while the end is in view keeps the end in view and follows it.
        if (wasAtEnd) m_controller.revealOutgoing();
        scheduleFrame();
    }

    void wheelEvent(QWheelEvent* event) override {
        m_controller.stopFollowing();
        const int delta = event->angleDelta().y();
        if (delta > 0) {
            // Towards older messages, also on a list shorter than the viewport.
            m_controller.setBrowsedUp(true);
            // Needed besides the check in setOffset: when the list cannot move any further up, the
            // clamped target equals the current offset, and setOffset sees no upward move.
            if (distanceToTop() < kOlderTrigger) launchOlder();
        }
        // One wheel notch is a delta of 120 and moves 3 * 56 / 2 = 84 pixels. A positive delta
        // lowers the offset, towards older messages.
        setOffset(m_offset - delta / 120.0 * 3 * kEstimatedHeight / 2);
        event->accept();
    }

    bool viewportEvent(QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                m_controller.stopFollowing();
                break;
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel:
                touch(static_cast<QTouchEvent*>(event));
                // Qt sends the updates and the end of a touch just to a widget that took its
                // beginning, so touch events stop here and do not reach the base class.
                return true;
            default:
                break;
        }
        return QAbstractScrollArea::viewportEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) m_controller.stopFollowing();
        if (event->type() == QEvent::LayoutRequest) {
            // An item changed its size (a decoded text arrived): measure again.
            for (auto it = m_built.begin(); it != m_built.end(); ++it) {
                // Marking is enough here; the queued frame measures again, so several requests in
                // one turn of the event loop cost one layout.
                if (it->frame == watched) it->measured = false;
            }
            scheduleFrame();
        }
        return QAbstractScrollArea::eventFilter(watched, event);
    }

private:
    // One row of the list in display order. An empty sequence marks a pending message, and an
    // empty chip means no date label above it.
    struct Item {
        QString identity;
        std::optional<qint64> sequence;
        QString chip;
        bool divider = false;
        ordered_json message;
    };
    // A live widget with the values it was built from, which setItems compares with the new item
    // to decide whether the widget may stay. The frame belongs to the viewport but is deleted by
    // hand when its entry goes.
    struct Built {
        QWidget* frame = nullptr;
        ordered_json message;
        QString chip;
        bool divider = false;
        bool measured = false;
    };

    // Heights are kept by identity and outlive the widgets, so scrolling back to a dropped item
    // finds its real size instead of the estimate and positions do not jump.
    int heightOf(const Item& item) const { return m_heights.value(item.identity, kEstimatedHeight); }

    // Stacks items downwards from the centre at 0 and upwards before it. Heights 56, 100 and 40
    // with the second item as centre give tops -56, 0 and 100. A changed height above the centre
    // thus leaves everything from the centre on in place.
    void computeTops() {
        m_tops.assign(m_items.size(), 0);
        double y = 0;
        for (std::size_t i = m_center; i < m_items.size(); ++i) {
            m_tops[i] = y;
            y += heightOf(m_items[i]);
        }
        y = 0;
        for (int i = m_center - 1; i >= 0; --i) {
            y -= heightOf(m_items[i]);
            m_tops[i] = y;
        }
    }

    QWidget* build(const Item& item) {
        auto* frame = new QWidget(viewport());
        frame->setObjectName(QStringLiteral("timelineItem"));
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(16, 4, 16, 4);
        layout->setSpacing(4);
        if (!item.chip.isEmpty()) {
            auto* chip = new QLabel(item.chip, frame);
            chip->setObjectName(QStringLiteral("timelineDateChip"));
            chip->setAlignment(Qt::AlignCenter);
            layout->addWidget(chip, 0, Qt::AlignHCenter);  // a chip as wide as its date
        }
        if (item.divider) {
            auto* divider = new QLabel(l10n::tr("s206"), frame);
            divider->setObjectName(QStringLiteral("timelineUnreadDivider"));
            divider->setAlignment(Qt::AlignCenter);
            layout->addWidget(divider);
        }
        // The builder may return null; the frame then holds just the chip and divider, if there
        // are any.
        if (QWidget* content = m_builder(item.message, !item.sequence.has_value(), frame)) layout->addWidget(content);
        frame->installEventFilter(this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        frame->show();
        return frame;
    }

    // Builds and measures the items in and near the viewport, drops the rest
    // (the newest stays alive), then places them.
    void relayout() {
        const int width = viewport()->width();
        const double height = viewport()->height();
        QSet<QString> wanted;
        // Measuring can replace an estimate, which shifts the tops and may bring other items into
        // range, so the passes repeat until no height changes. The limit of four bounds the work
        // if heights keep changing.
        for (int pass = 0; pass < 4; ++pass) {
            computeTops();
            clampOffset();
            bool changed = false;
            // The range covers half a viewport beyond either edge: at offset 0 and height 600,
            // items between -300 and 900 are built. Short scrolls therefore find their widgets
            // ready.
            const double from = m_offset - height / 2;
            const double to = m_offset + height * 1.5;
            for (std::size_t i = 0; i < m_items.size(); ++i) {
                const Item& item = m_items[i];
                const bool last = i + 1 == m_items.size();
                if (!last && (m_tops[i] + heightOf(item) <= from || m_tops[i] >= to)) continue;
                // The set grows over the passes, so a widget built in an early pass is kept even
                // if later heights push it out of range. It goes in a later relayout.
                wanted.insert(item.identity);
                auto it = m_built.find(item.identity);
                if (it == m_built.end()) {
                    it =
                        m_built.insert(item.identity, Built{build(item), item.message, item.chip, item.divider, false});
                }
                if (it->measured && m_heights.contains(item.identity)) continue;
                QWidget* frame = it->frame;
                // At least one pixel, so that an item with an empty widget still takes up room.
                // Text that wraps has to be measured for the current width, hence heightForWidth
                // where the layout offers it.
                const int measured =
                    std::max(1, frame->hasHeightForWidth() ? frame->heightForWidth(width) : frame->sizeHint().height());
                it->measured = true;
                if (m_heights.value(item.identity, -1) != measured) {
                    m_heights.insert(item.identity, measured);
                    changed = true;
                }
            }
            if (!changed) break;
        }
        for (auto it = m_built.begin(); it != m_built.end();) {
            if (wanted.contains(it.key())) {
                ++it;
                continue;
            }
            delete it->frame;
            it = m_built.erase(it);
        }
        place();
        m_laidOut = true;
    }

    // The minimum is at most 0 and the maximum at least 0, so the bounds meet the order std::clamp
    // requires, also for an empty list.
    void clampOffset() { m_offset = std::clamp(m_offset, minExtent(), maxExtent()); }

    void place() {
        const int width = viewport()->width();
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            const auto it = m_built.constFind(m_items[i].identity);
            if (it == m_built.constEnd()) continue;
            it->frame->setGeometry(0, static_cast<int>(std::lround(m_tops[i] - m_offset)), width, heightOf(m_items[i]));
        }
        // Changing the range or value makes the scroll bar emit valueChanged at once. The flag
        // lets userScrolled ignore that, otherwise layout would count as a user's scroll and call
        // setOffset from within relayout.
        m_settingScroll = true;
        // The bar's value is the offset itself, so its range may start below zero. Rounding
        // outwards keeps fractional extents reachable.
        verticalScrollBar()->setRange(static_cast<int>(std::floor(minExtent())),
                                      static_cast<int>(std::ceil(maxExtent())));
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(kEstimatedHeight / 2);
        verticalScrollBar()->setValue(static_cast<int>(std::lround(m_offset)));
        m_settingScroll = false;
    }

    // A jump of the position; below the end it stops following.
    void setOffset(double offset, bool reveal = false) {
        // A reveal is the list's own move to the end and must not stop the following that caused
        // it, hence the flag. Other moves stop it when they land more than half a pixel above the
        // end.
        const double target = std::clamp(offset, minExtent(), maxExtent());
        if (!reveal && target < maxExtent() - 0.5) m_controller.stopFollowing();
        // Compared before m_offset is overwritten, since the direction would be lost afterwards.
        const bool up = target < m_offset;
        m_offset = target;
        relayout();
        if (up && distanceToTop() < kOlderTrigger) launchOlder();
        m_userMoved = true;
        scheduleFrame();
    }

    void userScrolled(int value) {
        if (m_settingScroll) return;
        // A move upwards marks the user as browsing older messages; runFrame clears the mark once
        // the view reaches the read cursor again.
        if (value < m_offset) m_controller.setBrowsedUp(true);
        setOffset(value);
    }

    void launchOlder() { launch(&m_controller, m_controller.older(), {}); }

    // The first finger drags the list as the scroll bar does; the pull
    // gesture watches the same points, so at the end (where the drag can
    // move no further) a pull upwards still arms and advances.
    void touch(QTouchEvent* event) {
        const bool canAdvance = m_controller.canAdvance();
        for (const auto& point : event->points()) {
            switch (point.state()) {
                case QEventPoint::Pressed:
                    m_controller.stopFollowing();
                    // Further fingers do not take over the drag, though the pull gesture sees them
                    // too.
                    if (!m_dragPoint) {
                        m_dragPoint = point.id();
                        m_dragY = point.position().y();
                    }
                    m_pull.begin(point.id(), point.position(), false, canAdvance, atEnd());
                    break;
                case QEventPoint::Updated:
                    if (m_dragPoint == point.id()) drag(point.position().y());
                    m_pull.update(point.id(), point.position(), canAdvance, atEnd());
                    break;
                case QEventPoint::Released:
                    if (m_dragPoint == point.id()) {
                        // The last stretch is applied before the finger is forgotten, so the end
                        // check for the pull below uses the final position.
                        drag(point.position().y());
                        m_dragPoint.reset();
                    }
                    if (m_pull.end(point.id(), canAdvance, atEnd()) && advance) advance();
                    break;
                default:
                    break;
            }
        }
        // A cancelled touch drops both the pull and the drag without advancing, so the next press
        // starts fresh.
        if (event->type() == QEvent::TouchCancel) {
            m_pull.reset();
            m_dragPoint.reset();
        }
        if (pullChanged) pullChanged();
        event->accept();
    }

    // The content follows the finger: moving it down shows older messages.
    void drag(double y) {
        // Measured from the previous event, not from the press: a finger going from 300 to 320
        // lowers the offset by 20, and the next event counts from 320.
        const double moved = y - m_dragY;
        m_dragY = y;
        if (moved == 0) return;
        if (moved > 0) m_controller.setBrowsedUp(true);
        setOffset(m_offset - moved);
    }

    // Merges any number of requests into one frame run from the event loop. The flag is cleared
    // before runFrame, so work done there can queue a further frame.
    void scheduleFrame() {
        if (m_frameQueued) return;
        m_frameQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_frameQueued = false;
            runFrame();
        });
    }

    // The work that needs the finished layout, each kind once per frame.
    void runFrame() {
        relayout();
        if (m_revealQueued) {
            m_revealQueued = false;
            // Following may have stopped between the request and this frame; the reveal is then
            // dropped instead of pulling the user back to the end.
            if (m_controller.state().following) {
                m_controller.revealed();
                if (maxExtent() - m_offset > 0.5) setOffset(maxExtent(), true);
            }
        }
        // Stands before the centring step on purpose: centring sets this flag, so the controller
        // hears of the finished jump one frame later, when the list has been laid out at its new
        // position.
        if (m_finishJumpQueued) {
            m_finishJumpQueued = false;
            m_controller.finishJump();
        }
        if (m_centerQueued) {
            m_centerQueued = false;
            setOffset(0);
            m_finishJumpQueued = true;
            scheduleFrame();
        }
        const auto& state = m_controller.state();
        // Widgets built at the end may turn out taller than estimated and move the end away, so
        // another reveal is queued until the gap is at most half a pixel. With newer pages still
        // to load, the end of the list is not the end of the chat and is not chased.
        if (state.following && !state.hasNewer && maxExtent() - m_offset > 0.5) queueReveal();
        if (m_userMoved) {
            m_userMoved = false;
            const auto through = visibleThrough();
            // With no stored message visible, -1 stands in and stays below a cursor of 0 or more,
            // so the browsing mark remains.
            if (through.value_or(-1) >= m_controller.inputs().readCursor) m_controller.setBrowsedUp(false);
        }
        if (afterFrame) afterFrame();
    }

    TimelineController& m_controller;
    TimelineItemBuilder m_builder;
    std::vector<Item> m_items;
    std::vector<double> m_tops;  // from the centre item's top
    // Index into m_items; computeTops relies on it matching the current list, so both are replaced
    // together in setItems.
    int m_center = 0;
    QString m_centerIdentity;
    QHash<QString, int> m_heights;
    QHash<QString, Built> m_built;
    // The viewport's top edge in the coordinates of m_tops; an item appears at its top minus this
    // value.
    double m_offset = 0;
    bool m_settingScroll = false;
    bool m_frameQueued = false;
    bool m_revealQueued = false;
    bool m_centerQueued = false;
    bool m_finishJumpQueued = false;
    // Set by setOffset, also for reveals and centring, to have the next frame check whether the
    // view is back at the read cursor.
    bool m_userMoved = false;
    bool m_laidOut = false;
    PullGesture m_pull;
    std::optional<int> m_dragPoint;  // the finger that drags the list
    double m_dragY = 0;
};

// The controller is created before the child widgets because the list keeps a reference to it.
MessageTimeline::MessageTimeline(ApiRequester& api, TimelineInputs inputs, HistoryPageSink sink,
                                 TimelineItemBuilder builder, QWidget* parent)
    : QWidget(parent), m_controller(std::make_unique<TimelineController>(api, std::move(inputs), std::move(sink))) {
    setObjectName(QStringLiteral("messageTimeline"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_error = new QPushButton(this);
    m_error->setObjectName(QStringLiteral("timelineError"));
    setButtonKind(m_error, ButtonKind::Text, Icon::Refresh);
    connect(m_error, &QPushButton::clicked, this, [this] { m_controller->retry(); });
    layout->addWidget(m_error);

    m_olderProgress = new QProgressBar(this);
    m_olderProgress->setObjectName(QStringLiteral("timelineOlderProgress"));
    // An empty range makes Qt show a busy indicator without a percentage.
    m_olderProgress->setRange(0, 0);
    m_olderProgress->setTextVisible(false);
    m_olderProgress->setFixedHeight(4);
    layout->addWidget(m_olderProgress);

    m_loadingIndicator = new QProgressBar(this);
    m_loadingIndicator->setObjectName(QStringLiteral("timelineLoading"));
    m_loadingIndicator->setRange(0, 0);
    m_loadingIndicator->setTextVisible(false);
    m_loadingIndicator->setMaximumWidth(160);
    layout->addWidget(m_loadingIndicator, 1, Qt::AlignCenter);

    m_list = new TimelineListView(*m_controller, std::move(builder), this);
    layout->addWidget(m_list, 1);

    m_empty = new QLabel(l10n::tr("s207"), m_list->viewport());
    m_empty->setObjectName(QStringLiteral("timelineEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);

    m_pullPanel = new QWidget(this);
    m_pullPanel->setObjectName(QStringLiteral("timelinePullPanel"));
    auto* pull = new QVBoxLayout(m_pullPanel);
    m_pullHint = new QLabel(m_pullPanel);
    m_pullHint->setAlignment(Qt::AlignCenter);
    m_nextChannel = new QPushButton(m_pullPanel);
    m_nextChannel->setObjectName(QStringLiteral("timelineNextChannel"));
    setButtonKind(m_nextChannel, ButtonKind::Outlined, Icon::ArrowUpward);
    connect(m_nextChannel, &QPushButton::clicked, this, [this] {
        // Asked again on the click, as the state may have changed since the button was last
        // enabled.
        if (m_controller->canAdvance()) Q_EMIT advanceRequested();
    });
    pull->addWidget(m_pullHint);
    pull->addWidget(m_nextChannel, 0, Qt::AlignCenter);
    layout->addWidget(m_pullPanel);

    // A child of the list but in no layout, so it floats above the messages; render sizes and
    // places it.
    m_jump = new QWidget(m_list);
    auto* jump = new QVBoxLayout(m_jump);
    jump->setContentsMargins(0, 0, 0, 0);
    m_badge = new QLabel(m_jump);
    m_badge->setObjectName(QStringLiteral("timeline-unread-count"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_jumpButton = new QToolButton(m_jump);
    m_jumpButton->setObjectName(QStringLiteral("jump-to-latest"));
    // A small floating action button.
    m_jumpButton->setProperty("fab", QStringLiteral("small"));
    m_jumpButton->setFixedSize(kIconButtonSize, kIconButtonSize);
    m_jumpButton->setIconSize(QSize(kIconSize, kIconSize));
    // In place of the arrow while a jump to the unread position loads.
    m_jumpRing = new ProgressRing(m_jumpButton);
    m_jumpRing->setObjectName(QStringLiteral("jumpProgress"));
    m_jumpRing->setGeometry(QRect(QPoint(), QSize(20, 20)).translated(10, 10));
    m_jumpRing->hide();
    connect(m_jumpButton, &QToolButton::clicked, this, [this] { jumpDown(); });
    jump->addWidget(m_badge, 0, Qt::AlignHCenter);
    jump->addWidget(m_jumpButton, 0, Qt::AlignHCenter);

    // Runs at the end of a frame, when positions are final. Reporting from an unfinished layout
    // could count messages as seen at places they never had on screen.
    m_list->afterFrame = [this] {
        m_controller->reportVisible(m_list->visibleThrough());
        if (const auto distance = m_list->distanceToEnd()) m_controller->loadNearEnd(*distance);
        render();
    };
    m_list->advance = [this] { Q_EMIT advanceRequested(); };
    m_list->pullChanged = [this] { render(); };
    m_controller->setDistanceToEnd([this] { return m_list->distanceToEnd(); });

    connect(m_controller.get(), &TimelineController::stateChanged, this, [this] {
        // During a load the previous items stay in the hidden list and are replaced once the state
        // no longer says loading.
        if (!m_controller->state().loading) {
            m_list->setItems(m_controller->displayed(), m_controller->state().centerSequence,
                             m_controller->inputs().openAtUnread);
        }
        render();
    });
    connect(m_controller.get(), &TimelineController::read, this, &MessageTimeline::read);
    connect(m_controller.get(), &TimelineController::loaded, this, &MessageTimeline::loaded);
    connect(m_controller.get(), &TimelineController::revealRequested, this, [this] { m_list->queueReveal(); });
    connect(m_controller.get(), &TimelineController::centerRequested, this, [this] { m_list->queueCenter(); });
    render();
    // Comes last, with the signals connected and the list in place, so no change made by the first
    // load is missed.
    m_controller->start();
}

// Defined here because the header just forward-declares TimelineController, and unique_ptr needs
// the full type to delete it. Members go before child widgets, so the list's destruction must not
// use its controller reference.
MessageTimeline::~MessageTimeline() = default;

void MessageTimeline::setInputs(TimelineInputs inputs) {
    // A pull begun for one channel must not lead to another, so a changed target drops the
    // gesture. The comparison has to come before the inputs are moved away.
    if (inputs.nextChannelKey != m_controller->inputs().nextChannelKey) m_list->resetPull();
    m_controller->setInputs(std::move(inputs));
}

std::optional<qint64> MessageTimeline::visibleThrough() const {
    return m_list->visibleThrough();
}

int MessageTimeline::builtItemCount() const {
    return m_list->builtCount();
}

void MessageTimeline::rebuildPending() {
    m_list->dropPending();
}

void MessageTimeline::jumpDown() {
    m_list->resetPull();
    launch(this, m_controller->jumpDown(m_list->visibleThrough()), {});
}

// Derives all controls from the controller's state, its inputs and the list's position, so it can
// be repeated at will. It runs on state changes, after frames and during touches.
void MessageTimeline::render() {
    const TimelineState& state = m_controller->state();
    const TimelineInputs& inputs = m_controller->inputs();
    m_error->setVisible(state.error.has_value());
    if (state.error) m_error->setText(l10n::tr(*state.error));
    m_olderProgress->setVisible(state.loadingOlder);
    m_loadingIndicator->setVisible(state.loading);
    m_list->setVisible(!state.loading);
    // "No messages yet." only when that is known: beside "could not be loaded" it would contradict it.
    m_empty->setVisible(!state.loading && m_controller->displaysNothing() && !state.error);
    m_empty->setGeometry(m_list->viewport()->rect());

    m_jump->setVisible(m_controller->showsJumpButton(m_list->distanceToEnd()));
    m_badge->setVisible(inputs.unreadCount > 0);
    m_badge->setText(QString::number(inputs.unreadCount));
    m_badge->setAccessibleName(l10n::tr("timeline_unread_count", {QString::number(inputs.unreadCount)}));
    const QString tip = l10n::tr(inputs.unreadCount < 1 ? "timeline_latest" : "timeline_unread");
    m_jumpButton->setToolTip(tip);
    m_jumpButton->setAccessibleName(tip);
    m_jumpButton->setEnabled(!state.jumping && !state.loadingNewer && !state.loadingOlder);
    m_jumpButton->setIcon(state.jumping ? QIcon() : materialIcon(Icon::ArrowDownward, IconTone::Primary));
    m_jumpRing->setVisible(state.jumping);
    // The badge comes and goes, which changes the panel's size, so it is resized before its
    // distance from the bottom right corner is computed.
    m_jump->adjustSize();
    m_jump->move(m_list->width() - m_jump->width() - kPageMargin, m_list->height() - m_jump->height() - kPageMargin);
    m_jump->raise();

    // Hidden while newer pages remain, because the end of the list is then not yet the chat's last
    // message.
    m_pullPanel->setVisible(inputs.canAdvanceChannel && !state.hasNewer && !state.error && !state.loading);
    m_pullHint->setText(l10n::tr(m_list->pullArmed() ? "channel_release_next" : "channel_pull_next"));
    m_nextChannel->setText(l10n::tr("channel_next", {inputs.nextChannelTitle.value_or(QString())}));
    m_nextChannel->setEnabled(m_controller->canAdvance());
}

}  // namespace tarvo
