#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <optional>

#include "engine/client_context_source.h"

namespace tarvo {

// The application's one link to the desktop around it: the main window's
// focus, minimise and quit, and the pending deep link. The entry point makes
// the one instance and passes it down; screens never make their own.
// Toasts and the platform services (clipboard, opening files) come later.
class DesktopHost : public QObject, public ClientContextSource {
    Q_OBJECT
public:
    using QObject::QObject;

    // The main window has the focus.
    virtual bool focused() const = 0;
    // Hides the window to the tray where one exists, else minimises it.
    virtual QCoro::Task<void> minimize() = 0;
    // Ends the program; runs once however often it is asked.
    virtual QCoro::Task<void> quit() = 0;
    // The latest accepted action link not yet taken, and forgets it.
    virtual std::optional<QString> takeAction() = 0;
    // Opens the agent store's web site with the system's handler. Throws
    // StateError("desktop_open_failed") when the system does not open it.
    virtual QCoro::Task<void> openAgentStore() = 0;

Q_SIGNALS:
    void focusedChanged(bool focused);
};

}  // namespace tarvo
