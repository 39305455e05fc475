#pragma once

#include <QProxyStyle>
#include <optional>

#include "tarvo_messenger/theme/material_icons.h"

namespace tarvo {

// A Material icon in place of one of the platform's standard icons.
struct StandardIcon {
    Icon icon{};
    IconTone tone = IconTone::OnSurfaceVariant;
};

// The Material icon for a standard icon that Qt's own widgets and dialogs
// show, or none for one the program never shows.
std::optional<StandardIcon> materialStandardIcon(QStyle::StandardPixmap pixmap);

// Set on an icon button (a QToolButton, or a push button marked iconButton)
// while it holds focus the keyboard gave it; the style sheet draws the focus
// ring from it, so a click or focus Qt moves by itself leaves no ring behind.
inline constexpr char kKeyboardFocusProperty[] = "keyboardFocus";

// The few pieces the style sheet cannot draw: check boxes (and switches, for
// a check box whose "switch" property is set), the drop-down arrow, the menu
// check mark, 24 px icons inside text fields and the standard icons of Qt's
// own dialogs (materialStandardIcon), and it tracks which icon button holds
// keyboard focus (kKeyboardFocusProperty). Everything else is the base style
// under the application style sheet.
class MaterialStyle : public QProxyStyle {
    Q_OBJECT
public:
    MaterialStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tarvo
