#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "tarvo_messenger/preset_bot.h"

class QAction;

#include "tarvo_messenger/directory/directory_actions.h"

namespace tarvo {

struct Theme;

// What an edition decides about the look and the words of the program. The
// root view holds one for the whole process; screens find it through
// PresentationScope::of. An edition that answers null for a view leaves the
// screen its plain variant.
class MessengerPresentation {
public:
    virtual ~MessengerPresentation() = default;

    // The product title, e.g. "Tarvo Halden".
    virtual QString title() const = 0;
    // The edition's theme before localisation (see l10n::localizedTheme).
    virtual Theme theme() const = 0;
    // The chat list pane for the chat screen's actions, a new widget the
    // caller owns; null where the edition has none (the plain list is shown).
    virtual QWidget* directory(DirectoryActions actions) const;
    // The built-in bot offered to every account, or none.
    virtual std::optional<PresetBot> presetBot() const { return std::nullopt; }

    // The chat screen's app bar for one render, or null for the plain one.
    // actions: its toolbar buttons in display order (a popup is an action with
    // a menu; its items are triggered); onBack returns from a chat to the list.
    // The caller replaces the bar when any argument changes.
    virtual QWidget* appBar(QList<QAction*> actions, bool showingList, std::function<void()> onBack, QString subtitle,
                            QString title, QWidget* parent) const {
        Q_UNUSED(actions);
        Q_UNUSED(showingList);
        Q_UNUSED(onBack);
        Q_UNUSED(subtitle);
        Q_UNUSED(title);
        Q_UNUSED(parent);
        return nullptr;
    }
    // A frame around the chat screen's page (taking ownership of scaffold), or
    // null for the page itself. showingList is asked whenever the frame
    // decides, so one frame serves the screen's whole life.
    virtual QWidget* navigation(QWidget* scaffold, std::function<bool()> showingList, std::function<void()> onBack,
                                QWidget* parent) const {
        Q_UNUSED(scaffold);
        Q_UNUSED(showingList);
        Q_UNUSED(onBack);
        Q_UNUSED(parent);
        return nullptr;
    }
};

// The widget under which every screen of the window lives; it carries the
// presentation for its descendants.
class PresentationScope : public QWidget {
    Q_OBJECT
public:
    // presentation must outlive the scope.
    explicit PresentationScope(const MessengerPresentation& presentation, QWidget* parent = nullptr);

    const MessengerPresentation& presentation() const { return m_presentation; }

    // The presentation of the nearest enclosing scope of widget (itself
    // included), or null outside any scope.
    static const MessengerPresentation* of(const QWidget* widget);

private:
    const MessengerPresentation& m_presentation;
};

}  // namespace tarvo
