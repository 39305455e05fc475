#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "engine/client_context_source.h"
#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

// A file taken from the clipboard: pasted image bytes (PNG, empty path) or a
// file on disk by path (empty bytes; the caller reads it).
struct ClipboardFile {
    QByteArray bytes;
    QString path;
};

// The application's one link to the desktop around it: the main window's
// focus, minimise and quit, and the pending deep link. The entry point makes
// the one instance and passes it down; screens never make their own.
// It also shows the toasts of the one bound account and offers the clipboard
// and the system's applications.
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

    // Notification state: {"permission":"granted"|"unsupported","enabled":bool}.
    virtual QCoro::Task<nlohmann::ordered_json> notificationState() = 0;
    // Switches toasts on and saves it; the new state. Throws when saving fails.
    virtual QCoro::Task<nlohmann::ordered_json> enableNotifications() = 0;
    // Switches toasts off, saves it and clears them. Throws when saving fails.
    virtual QCoro::Task<void> disableNotifications() = 0;
    // Binds the account's tag (replacing any other) with the callback a tapped
    // toast wakes; clears earlier toasts; the state.
    virtual QCoro::Task<nlohmann::ordered_json> activateNotifications(QString tag, std::function<void(bool)> wake) = 0;
    // Unbinds tag when it is the bound one; any other tag changes nothing.
    virtual void detachNotifications(const QString& tag) = 0;
    // One toast per new message of the bound tag while the window is
    // unfocused; preview as notificationPreview makes it. Throws the toast
    // service's failures.
    virtual QCoro::Task<void> showNotification(QString tag, TextMap preview) = 0;
    // The incoming-call toast while unfocused, whatever the user's switch.
    virtual QCoro::Task<void> incomingCall(QString peerUserId) = 0;
    // Takes the call toast away, if shown.
    virtual QCoro::Task<void> dismissCall() = 0;

    // The clipboard's image, else its first file when it exists and is at
    // most 10 MiB, else nothing.
    virtual QCoro::Task<std::optional<ClipboardFile>> clipboardFile() = 0;
    // Writes a received file into a fresh exports folder and opens it with the
    // system's application. Throws StateError("desktop_save_only") for a type
    // that is not opened directly, StateError("desktop_open_failed") when the
    // system does not open it, and file system failures as they come.
    virtual QCoro::Task<void> openAttachment(QByteArray bytes, QString fileName) = 0;

Q_SIGNALS:
    void focusedChanged(bool focused);
};

}  // namespace tarvo
