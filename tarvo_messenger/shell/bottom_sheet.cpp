/*
 * Lays a dimmed layer over a whole window and shows scrollable content in a panel at its bottom
 * edge. One function computes the geometry, on opening, when the window is resized and when the
 * content's layout changes. A click outside, Escape and a direct call all close it the same way:
 * hide, signal once, delete later. A closed sheet therefore cannot be opened again.
 */
#include "tarvo_messenger/shell/bottom_sheet.h"

#include <QCoroTask>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "message_pipeline/async/completion.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {
// Scrim opacity over the window, as Material's modal sheets.
constexpr double kScrimOpacity = 0.32;
constexpr int kPanelMaxWidth = 640;
constexpr int kPanelPadding = 16;
}  // namespace

// The parent is the top-level window, not context itself, so the scrim can cover all of it.
// Without a context there is no parent and place() does nothing.
BottomSheet::BottomSheet(QWidget* context, double maxHeightFraction)
    : QWidget(context ? context->window() : nullptr), m_maxHeightFraction(maxHeightFraction) {
    setObjectName(u"bottomSheet"_s);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QWidget(this);
    m_panel->setObjectName(u"bottomSheetPanel"_s);
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setAutoFillBackground(true);
    m_scroll = new QScrollArea(m_panel);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_panelLayout = new QVBoxLayout(m_panel);
    m_panelLayout->setContentsMargins(0, kPanelPadding, 0, 0);
    m_panelLayout->addWidget(m_scroll);
    if (parentWidget()) parentWidget()->installEventFilter(this);
    hide();
}

void BottomSheet::setContent(QWidget* content) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, m_bottomSpace);
    layout->addWidget(content);
    // The scroll area takes ownership of the holder and deletes one set earlier, along with the
    // content inside it.
    m_scroll->setWidget(holder);
    // Content that grows or shrinks (an expanded group) resizes the sheet.
    holder->installEventFilter(this);
}

void BottomSheet::setBottomSpace(int pixels) {
    // Remembered as well as applied, so a call made before setContent() still takes effect there.
    m_bottomSpace = pixels;
    if (QWidget* holder = m_scroll->widget()) holder->layout()->setContentsMargins(0, 0, 0, pixels);
}

void BottomSheet::open() {
    place();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

void BottomSheet::close() {
    hide();
    if (!m_finished) {
        // Set before the signal, so a slot that calls close() again does not emit it twice.
        m_finished = true;
        Q_EMIT finished();
    }
    // Deferred because close() also runs from the sheet's own mouse and key handlers, which must
    // return to a live object.
    deleteLater();
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    // Layout requests of a hidden sheet are skipped, as open() places it before showing.
    if (watched == m_scroll->widget() && event->type() == QEvent::LayoutRequest && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
    // A press that the panel's widgets ignore also arrives here, so the position decides whether
    // the scrim was hit.
    if (!m_panel->geometry().contains(event->position().toPoint())) close();
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor scrim = palette().color(QPalette::Shadow);
    scrim.setAlphaF(kScrimOpacity);
    painter.fillRect(rect(), scrim);
}

void BottomSheet::place() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    const int width = std::min(this->width(), kPanelMaxWidth);
    const int maxHeight = int(height() * m_maxHeightFraction);
    int wanted = m_panelLayout->contentsMargins().top();
    if (QWidget* holder = m_scroll->widget()) wanted += holder->sizeHint().height();
    // In a window 1000 wide and 800 high with a fraction of 0.5, content 600 high wants 616 with
    // the top padding and is capped at 400; the panel lands at x 180, y 400 and the rest scrolls.
    const int panelHeight = std::min(wanted, maxHeight);
    m_panel->setGeometry((this->width() - width) / 2, height() - panelHeight, width, panelHeight);
}

QCoro::Task<void> openSheet(BottomSheet* sheet) {
    auto done = std::make_shared<Completion>();
    QObject::connect(sheet, &BottomSheet::finished, sheet, [done] { done->complete(); });
    // Destruction without close() emits no finished, so this connection ends the wait then. After
    // a normal close both signals fire, and the shared pointer keeps the completion alive for the
    // later one.
    QObject::connect(sheet, &QObject::destroyed, [done] { done->complete(); });
    sheet->open();
    co_await done->wait();
}

}  // namespace tarvo
