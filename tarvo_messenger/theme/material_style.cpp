#include "tarvo_messenger/theme/material_style.h"

#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "tarvo_messenger/theme/material_icons.h"

namespace tarvo {

namespace {

constexpr int kIndicator = 24;
constexpr int kFieldIcon = 24;
constexpr int kSwitchWidth = 52;
constexpr int kSwitchHeight = 32;
constexpr double kDisabledOpacity = 0.38;

bool isSwitch(const QWidget* widget) {
    return widget && widget->property("switch").toBool();
}

QColor faded(QColor color, bool enabled) {
    if (!enabled) color.setAlphaF(kDisabledOpacity);
    return color;
}

void drawGlyph(QPainter* painter, Icon icon, const QRect& box, const QColor& color) {
    const int size = std::min(box.width(), box.height());
    const QRect square(box.center().x() - size / 2 + 1, box.center().y() - size / 2 + 1, size, size);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(square, materialPixmap(icon, size, color, ratio));
}

// Material's switch: a pill track and a round handle, larger when on.
void drawSwitch(QPainter* painter, const QStyleOption* option) {
    const QPalette& colors = option->palette;
    const bool on = option->state & QStyle::State_On;
    const bool enabled = option->state & QStyle::State_Enabled;
    const QRectF track = QRectF(option->rect).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(faded(colors.color(QPalette::Active, QPalette::Highlight), enabled));
    } else {
        painter->setPen(QPen(faded(colors.color(QPalette::Active, QPalette::Dark), enabled), 2));
        painter->setBrush(colors.color(QPalette::Active, QPalette::AlternateBase));
    }
    painter->drawRoundedRect(track, radius, radius);
    const double handle = on ? 24 : 16;
    const QPointF centre(on ? track.right() - radius : track.left() + radius, track.center().y());
    painter->setPen(Qt::NoPen);
    painter->setBrush(on ? colors.color(QPalette::Active, QPalette::HighlightedText)
                         : faded(colors.color(QPalette::Active, QPalette::Dark), enabled));
    painter->drawEllipse(centre, handle / 2, handle / 2);
    painter->restore();
}

}  // namespace

MaterialStyle::MaterialStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int MaterialStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_IndicatorWidth:
            return isSwitch(widget) ? kSwitchWidth : kIndicator;
        case PM_IndicatorHeight:
            return isSwitch(widget) ? kSwitchHeight : kIndicator;
        case PM_CheckBoxLabelSpacing:
            return 12;
        case PM_SmallIconSize:
            // The leading and trailing icons of text fields.
            if (qobject_cast<const QLineEdit*>(widget)) return kFieldIcon;
            break;
        default:
            break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void MaterialStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    const QPalette& colors = option->palette;
    const bool enabled = option->state & State_Enabled;
    switch (element) {
        case PE_IndicatorCheckBox: {
            if (isSwitch(widget)) {
                drawSwitch(painter, option);
                return;
            }
            const bool on = option->state & (State_On | State_NoChange);
            const QColor ink = on ? colors.color(QPalette::Active, QPalette::Highlight)
                                  : colors.color(QPalette::Active, QPalette::PlaceholderText);
            drawGlyph(painter, on ? Icon::CheckBox : Icon::CheckBoxOutlineBlank, option->rect, faded(ink, enabled));
            return;
        }
        case PE_IndicatorMenuCheckMark:
            if (option->state & State_On)
                drawGlyph(painter, Icon::Check, option->rect,
                          faded(colors.color(QPalette::Active, QPalette::Highlight), enabled));
            return;
        case PE_IndicatorArrowDown:
            drawGlyph(painter, Icon::ExpandMore, option->rect.adjusted(-4, -4, 4, 4),
                      faded(colors.color(QPalette::Active, QPalette::PlaceholderText), enabled));
            return;
        default:
            break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QIcon MaterialStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                  const QWidget* widget) const {
    if (standardIcon == SP_LineEditClearButton) return materialIcon(Icon::Close);
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

}  // namespace tarvo
