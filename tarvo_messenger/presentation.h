#pragma once

#include <QString>
#include <QWidget>

#include "tarvo_messenger/directory/directory_actions.h"

namespace tarvo {

struct Theme;

// What an edition decides about the look and the words of the program. The
// root view holds one for the whole process; screens find it through
// PresentationScope::of. Later screens add the app bar, the navigation frame
// and the chat list here.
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
