/*
 * Gives the controls a style sheet leaves to the base style a Material look, on top of Qt's Fusion
 * style. A paint call brings a style option: its state picks the glyph or the switch shape, its
 * palette the colours, and elements not handled here go on to the proxy base. The sizes reported
 * as metrics and the shapes painted belong together, because layouts reserve the reported room.
 * Polishing hooks an event filter into icon buttons; the filter keeps a dynamic property that the
 * style sheet matches to draw the focus ring.
 */
#include "tarvo_messenger/theme/material_style.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include "tarvo_messenger/theme/material_icons.h"
#include "tarvo_messenger/theme/material_metrics.h"

namespace tarvo {

namespace {

constexpr int kIndicator = 24;
constexpr int kFieldIcon = 24;
constexpr int kSwitchWidth = 52;
constexpr int kSwitchHeight = 32;

// Marks a button that already has the event filter. The mark lives on the widget and goes away
// with it, so the style keeps no list of buttons.
constexpr char kFocusTracked[] = "keyboardFocusTracked";

// A null widget gives false, since both casts then yield null. The iconButton property is read at
// the time of the call, so a push button marked after its polish is not tracked until it is
// polished again.
bool isIconButton(const QWidget* widget) {
    return qobject_cast<const QToolButton*>(widget) ||
           (qobject_cast<const QPushButton*>(widget) && widget->property("iconButton").toBool());
}

// The style sheet reads the property only when the widget is polished again.
void setKeyboardFocus(QWidget* button, bool on) {
    // An unset property reads as false, so a press or a focus loss on an unmarked button ends here
    // and does not restyle it.
    if (button->property(kKeyboardFocusProperty).toBool() == on) return;
    button->setProperty(kKeyboardFocusProperty, on);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

// pixelMetric and drawPrimitive both ask this, so size and drawing change together. Without a
// widget the box counts as an ordinary check box.
bool isSwitch(const QWidget* widget) {
    return widget && widget->property("switch").toBool();
}

// The alpha is replaced, not multiplied: a disabled colour ends at 38 % whatever alpha it came
// with.
QColor faded(QColor color, bool enabled) {
    if (!enabled) color.setAlphaF(kDisabledContentOpacity);
    return color;
}

// The integer centre of an even-sized QRect lies half a pixel towards the top left, hence the + 1.
// In a 52 x 24 box at the origin the centre is (25, 11), so a 24 px square starts at x = 25 - 12 +
// 1 = 14, with 14 px free on both sides, and at y = 0.
void drawGlyph(QPainter* painter, Icon icon, const QRect& box, const QColor& color) {
    const int size = std::min(box.width(), box.height());
    const QRect square(box.center().x() - size / 2 + 1, box.center().y() - size / 2 + 1, size, size);
    // The glyph is rendered at the device's own density while the square stays in logical pixels;
    // at a fixed ratio of 1 it would be scaled up and blurred on a dense screen.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(square, materialPixmap(icon, size, color, ratio));
}

// Material's switch: a pill track and a round handle, larger when on.
void drawSwitch(QPainter* painter, const QStyleOption* option) {
    const QPalette& colors = option->palette;
    const bool on = option->state & QStyle::State_On;
    const bool enabled = option->state & QStyle::State_Enabled;
    // The 2 px outline is centred on the track's edge, so an inset of 1 px keeps it inside the
    // rectangle. A 52 x 32 switch gets a 50 x 30 track with radius 15, and the handle's centre
    // lies 36 px from the left when on and 16 px when off.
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

// An empty result makes standardIcon fall back to the base style. The tone differs from the
// struct's default just for the message box icons, where warning and critical share the error tone
// and differ by glyph.
std::optional<StandardIcon> materialStandardIcon(QStyle::StandardPixmap pixmap) {
    // What Qt's own dialogs and fields (the file dialogs, message boxes, the
    // clear button) ask the style for; the rest are never shown by the program.
    switch (pixmap) {
        case QStyle::SP_LineEditClearButton:
        case QStyle::SP_DialogCloseButton:
        case QStyle::SP_DialogCancelButton:
            return StandardIcon{Icon::Close};
        case QStyle::SP_FileDialogBack:
        case QStyle::SP_ArrowBack:
        case QStyle::SP_ArrowLeft:
            return StandardIcon{Icon::ArrowBack};
        case QStyle::SP_ArrowForward:
        case QStyle::SP_ArrowRight:
            return StandardIcon{Icon::ArrowForward};
        case QStyle::SP_FileDialogToParent:
        case QStyle::SP_ArrowUp:
            return StandardIcon{Icon::ArrowUpward};
        case QStyle::SP_ArrowDown:
            return StandardIcon{Icon::ArrowDownward};
        case QStyle::SP_FileDialogNewFolder:
            return StandardIcon{Icon::CreateNewFolder};
        case QStyle::SP_FileDialogListView:
            return StandardIcon{Icon::ViewModule};
        case QStyle::SP_FileDialogDetailedView:
            return StandardIcon{Icon::ViewList};
        case QStyle::SP_DirIcon:
        case QStyle::SP_DirClosedIcon:
        case QStyle::SP_DirLinkIcon:
        case QStyle::SP_DirLinkOpenIcon:
            return StandardIcon{Icon::Folder};
        case QStyle::SP_DirOpenIcon:
            return StandardIcon{Icon::FolderOpen};
        case QStyle::SP_FileIcon:
        case QStyle::SP_FileLinkIcon:
            return StandardIcon{Icon::InsertDriveFile};
        case QStyle::SP_ComputerIcon:
        case QStyle::SP_DriveHDIcon:
            return StandardIcon{Icon::Computer};
        case QStyle::SP_DirHomeIcon:
            return StandardIcon{Icon::Home};
        case QStyle::SP_BrowserReload:
            return StandardIcon{Icon::Refresh};
        case QStyle::SP_TrashIcon:
            return StandardIcon{Icon::Delete};
        case QStyle::SP_MediaPlay:
            return StandardIcon{Icon::PlayArrow};
        case QStyle::SP_MediaPause:
            return StandardIcon{Icon::Pause};
        case QStyle::SP_MediaStop:
            return StandardIcon{Icon::Stop};
        case QStyle::SP_DialogOkButton:
        case QStyle::SP_DialogApplyButton:
        case QStyle::SP_DialogYesButton:
            return StandardIcon{Icon::Check};
        case QStyle::SP_MessageBoxInformation:
            return StandardIcon{Icon::Info, IconTone::Primary};
        case QStyle::SP_MessageBoxQuestion:
            return StandardIcon{Icon::Help, IconTone::Primary};
        case QStyle::SP_MessageBoxWarning:
        case QStyle::SP_MessageBoxCritical:
            return StandardIcon{pixmap == QStyle::SP_MessageBoxWarning ? Icon::Warning : Icon::Error, IconTone::Error};
        default:
            return std::nullopt;
    }
}

// The proxy takes ownership of the Fusion style it wraps.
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

// The option is read before the element is looked at, so it must not be null. Colours come from
// the Active group even for a disabled control: faded() does the dimming, and the Disabled group
// may carry an alpha of its own.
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
            // A partly checked box counts as on and gets the same filled glyph.
            const bool on = option->state & (State_On | State_NoChange);
            const QColor ink = on ? colors.color(QPalette::Active, QPalette::Highlight)
                                  : colors.color(QPalette::Active, QPalette::PlaceholderText);
            drawGlyph(painter, on ? Icon::CheckBox : Icon::CheckBoxOutlineBlank, option->rect, faded(ink, enabled));
            return;
        }
        case PE_IndicatorMenuCheckMark:
            // An unchecked entry draws nothing, and returning here keeps the base style from
            // painting its own mark.
            if (option->state & State_On)
                drawGlyph(painter, Icon::Check, option->rect,
                          faded(colors.color(QPalette::Active, QPalette::Highlight), enabled));
            return;
        case PE_IndicatorArrowDown:
            // The arrow's rectangle grows by 4 px on each side, so a 16 px one gives a 24 px
            // glyph.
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
    if (const std::optional<StandardIcon> icon = materialStandardIcon(standardIcon))
        return materialIcon(icon->icon, icon->tone);
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

void MaterialStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Installed once: polishing again (each focus change) must not reorder the
    // button's filters while one of its events is being filtered.
    if (isIconButton(widget) && !widget->property(kFocusTracked).toBool()) {
        widget->setProperty(kFocusTracked, true);
        widget->installEventFilter(this);
    }
}

// The casts to QWidget rely on polish installing this filter on widgets alone. Events are watched,
// not consumed: the result is whatever the base filter returns.
bool MaterialStyle::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn: {
            auto* button = static_cast<QWidget*>(watched);
            // Qt marks a window whose focus last moved by Tab or a shortcut and
            // clears the mark on a mouse press; focus it then moves on its own
            // (a page hidden, the window activated) keeps the mark it had.
            const bool keyboard = static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason &&
                                  button->window()->testAttribute(Qt::WA_KeyboardFocusChange);
            setKeyboardFocus(button, keyboard);
            break;
        }
        case QEvent::FocusOut:
        // A button that already holds keyboard focus gets no new FocusIn when it is clicked, so
        // the press itself has to clear the ring.
        case QEvent::MouseButtonPress:
            setKeyboardFocus(static_cast<QWidget*>(watched), false);
            break;
        default:
            break;
    }
    return QProxyStyle::eventFilter(watched, event);
}

}  // namespace tarvo
