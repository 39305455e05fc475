#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>

namespace tarvo {

// What the desktop's toast service is set up with once.
struct ToastSetup {
    QString applicationName;
    // Windows: the application user model id and the COM activator's GUID.
    QString applicationUserModelId;
    QString activatorId;
    QString iconPath;
    // Services whose toasts have a default action show it with this label.
    QString defaultActionLabel;
};

// One toast; the id is the caller's, and showing an id again replaces it.
struct Toast {
    qint64 id = 0;
    QString title;
    QString body;
    // Handed back by tapped() when the user taps the toast.
    QString payload;
};

// The desktop's toast notifications. The host chooses the implementation per
// platform; tests use a fake. Failures are exceptions.
class ToastService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws when the desktop offers no toasts.
    virtual QCoro::Task<void> setUp(ToastSetup setup) = 0;
    virtual QCoro::Task<void> show(Toast toast) = 0;
    // Cancelling an id that is not shown does nothing.
    virtual QCoro::Task<void> cancel(qint64 id) = 0;

Q_SIGNALS:
    // The user tapped a toast (its default action).
    void tapped(const QString& payload);
};

}  // namespace tarvo
