#include "tarvo_halden/halden_presentation.h"

#include "tarvo_halden/halden_colors.h"

namespace tarvo {

namespace {
// Pages and app bars share one light background, a touch cooler than the scheme's surface.
constexpr quint32 kPageBackground = 0xFFF6F7FB;
}  // namespace

HaldenPresentation::HaldenPresentation(QString title) : m_title(std::move(title)) {}

Theme HaldenPresentation::theme() const {
    Theme theme;
    theme.colors = kHaldenColors;
    theme.pageBackground = kPageBackground;
    theme.inputRadius = 24;
    theme.inputPaddingHorizontal = 18;
    theme.inputPaddingVertical = 14;
    return theme;
}

}  // namespace tarvo
