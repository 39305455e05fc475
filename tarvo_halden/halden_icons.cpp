/*
 * Turns an icon name and a colour into a ready QIcon. The outline is loaded from the library's
 * resource, rendered to a pixmap and repainted in the colour. Resource registration has to come
 * before the first load, so haldenIcon does it on entry.
 */
#include "tarvo_halden/halden_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QString>

// The resource lives in this static library; the reference keeps the linker from dropping it.
static void initHaldenIcons() {
    // The macro declares a global function, so it cannot be used inside a namespace; hence this
    // helper stands outside tarvo.
    Q_INIT_RESOURCE(halden_icons);
}

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRenderSize = 48;

QString iconPath(HaldenIcon icon) {
    switch (icon) {
        case HaldenIcon::Back:
            return u":/tarvo_halden/icons/arrow_back.svg"_s;
        case HaldenIcon::Menu:
            return u":/tarvo_halden/icons/menu.svg"_s;
        case HaldenIcon::Tune:
            return u":/tarvo_halden/icons/tune.svg"_s;
        case HaldenIcon::Chevron:
            return u":/tarvo_halden/icons/chevron_right.svg"_s;
        case HaldenIcon::CheckBox:
            return u":/tarvo_halden/icons/check_box.svg"_s;
        case HaldenIcon::CheckBoxBlank:
            return u":/tarvo_halden/icons/check_box_outline_blank.svg"_s;
        case HaldenIcon::ExpandMore:
            return u":/tarvo_halden/icons/expand_more.svg"_s;
        case HaldenIcon::ExpandLess:
            return u":/tarvo_halden/icons/expand_less.svg"_s;
    }
    return {};
}

}  // namespace

QIcon haldenIcon(HaldenIcon icon, const QColor& color) {
    // A local static runs its initialiser once, on the first call, and later calls skip it.
    static const bool registered = [] {
        initHaldenIcons();
        return true;
    }();
    Q_UNUSED(registered);
    QPixmap pixmap = QIcon(iconPath(icon)).pixmap(kRenderSize, kRenderSize);
    // The outlines are black; paint the wanted colour through their shape.
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha already in the pixmap: clear pixels stay clear, and half-covered
    // edge pixels take the colour at half strength.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace tarvo
