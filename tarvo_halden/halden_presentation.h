#pragma once

#include <QString>

#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/preset_bot.h"

namespace tarvo {

// The edition's presentation: its title, preset bot and look, the chat
// screen's app bar with its menu sheet, and the back navigation around it.
// Immutable; one lives for the whole process.
class HaldenPresentation : public MessengerPresentation {
public:
    HaldenPresentation(QString title, PresetBot presetBot);

    QString title() const override { return m_title; }
    std::optional<PresetBot> presetBot() const override { return m_presetBot; }
    Theme theme() const override;
    // A HaldenDirectory holding the actions.
    QWidget* directory(DirectoryActions actions) const override;
    // Never null: a HaldenAppBar.
    QWidget* appBar(QList<QAction*> actions, bool showingList, std::function<void()> onBack, QString subtitle,
                    QString title, QWidget* parent) const override;
    // Never null: a HaldenNavigation.
    QWidget* navigation(QWidget* scaffold, std::function<bool()> showingList, std::function<void()> onBack,
                        QWidget* parent) const override;

private:
    QString m_title;
    PresetBot m_presetBot;
};

}  // namespace tarvo
