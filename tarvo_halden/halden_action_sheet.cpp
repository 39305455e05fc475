#include "tarvo_halden/halden_action_sheet.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvo {

namespace {

QString css(quint32 argb) {
    return QColor::fromRgba(argb).name(QColor::HexRgb);
}

}  // namespace

HaldenActionSheet::HaldenActionSheet(QList<Entry> entries, const Theme& theme, QWidget* parent)
    : QWidget(parent), m_panel(new QWidget(this)), m_scrim(QColor::fromRgba(theme.colors.scrim)) {
    setObjectName(QStringLiteral("actionSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_scrim.setAlphaF(0.32f);  // Material's scrim opacity
    m_panel->setObjectName(QStringLiteral("actionSheetPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(QLatin1String("QWidget#actionSheetPanel { background: ") +
                           css(theme.colors.surfaceContainerLow) + QLatin1String("; border-top-left-radius: ") +
                           QString::number(theme.cardRadius) + QLatin1String("px; border-top-right-radius: ") +
                           QString::number(theme.cardRadius) +
                           QLatin1String("px; } QPushButton { text-align: left; padding: 12px 16px; border: none; "
                                         "background: transparent; color: ") +
                           css(theme.colors.onSurface) + QLatin1String("; }"));
    auto* rows = new QVBoxLayout(m_panel);
    rows->setContentsMargins(8, 12, 8, 16);
    rows->setSpacing(0);
    for (Entry& entry : entries) {
        auto* row = new QPushButton(entry.text, m_panel);
        row->setObjectName(entry.name);
        rows->addWidget(row);
        connect(row, &QPushButton::clicked, this, [this, action = std::move(entry.action)] {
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
