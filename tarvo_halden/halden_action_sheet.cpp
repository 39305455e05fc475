/*
 * Paints a scrim and builds one row per entry in a panel held at the bottom edge by a stretch.
 * Rows, scrim taps and Esc end in close(), which also destroys the sheet. The sheet does not set
 * its own geometry: its creator places it over the parent.
 */
#include "tarvo_halden/halden_action_sheet.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "tarvo_messenger/theme/list_row.h"

namespace tarvo {

HaldenActionSheet::HaldenActionSheet(QList<Entry> entries, const Theme& theme, QWidget* parent)
    : QWidget(parent), m_panel(new QWidget(this)), m_scrim(QColor::fromRgba(theme.colors.scrim)) {
    setObjectName(QStringLiteral("actionSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_scrim.setAlphaF(0.32f);  // Material's scrim opacity
    m_panel->setObjectName(QStringLiteral("actionSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    auto* rows = new QVBoxLayout(m_panel);
    rows->setContentsMargins(0, 12, 0, 16);
    rows->setSpacing(0);
    for (Entry& entry : entries) {
        auto* row = new ListRow(entry.icon, m_panel);
        row->setHeadline(entry.text);
        row->setObjectName(entry.name);
        rows->addWidget(row);
        connect(row, &QPushButton::clicked, this, [this, action = std::move(entry.action)] {
            // Deletion after close() waits for the event loop, so this lambda and its captured
            // action are still alive for the call below.
            close();
            if (action) action();
        });
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(m_panel);
    setFocus();
}

void HaldenActionSheet::mousePressEvent(QMouseEvent* event) {
    // The panel's padding, 12 px above the rows and 16 px below, passes presses up to the sheet;
    // this test keeps them from closing it.
    if (!m_panel->geometry().contains(event->position().toPoint())) close();
}

void HaldenActionSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HaldenActionSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), m_scrim);
}

}  // namespace tarvo
