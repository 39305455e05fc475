/*
 * Supplies the edition's theme and creates its widgets behind the MessengerPresentation interface.
 * Each factory method returns a new widget and passes its arguments on by move, keeping nothing.
 * The object itself holds just the title and the preset bot, both set at construction.
 */
#include "tarvo_halden/halden_presentation.h"

#include "tarvo_halden/halden_app_bar.h"
#include "tarvo_halden/halden_colors.h"
#include "tarvo_halden/halden_directory.h"
#include "tarvo_halden/halden_navigation.h"

namespace tarvo {

namespace {
// Pages and app bars share one light background, a touch cooler than the scheme's surface.
constexpr quint32 kPageBackground = 0xFFF6F7FB;
}  // namespace

HaldenPresentation::HaldenPresentation(QString title, PresetBot presetBot)
    : m_title(std::move(title)), m_presetBot(std::move(presetBot)) {}

Theme HaldenPresentation::theme() const {
    // Starts from the default theme, so fields not set below keep their defaults. A new value is
    // built on each call.
    Theme theme;
    theme.colors = kHaldenColors;
    theme.pageBackground = kPageBackground;
    theme.inputRadius = 24;
    theme.inputPaddingHorizontal = 18;
    theme.inputPaddingVertical = 14;
    return theme;
}

// Created without a parent, so the caller has to place it in a widget tree or delete it.
QWidget* HaldenPresentation::directory(DirectoryActions actions) const {
    return new HaldenDirectory(std::move(actions), theme());
}

QWidget* HaldenPresentation::appBar(QList<QAction*> actions, bool showingList, std::function<void()> onBack,
                                    QString subtitle, QString title, QWidget* parent) const {
    // The bar gets showingList as a fixed value, whereas the navigation frame gets a function it
    // can ask again.
    return new HaldenAppBar(std::move(actions), showingList, std::move(onBack), std::move(subtitle), std::move(title),
                            parent);
}

QWidget* HaldenPresentation::navigation(QWidget* scaffold, std::function<bool()> showingList,
                                        std::function<void()> onBack, QWidget* parent) const {
    return new HaldenNavigation(scaffold, std::move(showingList), std::move(onBack), parent);
}

}  // namespace tarvo
