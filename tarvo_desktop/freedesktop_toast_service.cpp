/*
 * Shows, replaces and closes toasts by asynchronous D-Bus calls to the desktop's notification
 * service. setUp must succeed first: it stores the texts that show sends, learns whether bodies
 * are markup and subscribes to the service's signals. show learns the service's id from the
 * answer, and a tap comes back with that id to find the payload. Since a cancel can overtake an
 * unanswered show, numbered shows and a cancel mark per toast id decide which answers are closed
 * at once.
 */
#include "tarvo_desktop/freedesktop_toast_service.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kDefaultAction[] = "default";
constexpr char kBodyMarkup[] = "body-markup";
// Service's expiry: its own default.
constexpr int kDefaultExpiry = -1;

QDBusMessage methodCall(const char* method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                          QString::fromLatin1(kInterface), QString::fromLatin1(method));
}

// Sends message and waits for the answer without blocking the event loop;
// no answer within the time-out fails like a refusal.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
    const int timeout = static_cast<int>(FreedesktopToastService::kCallTimeout.count());
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, timeout));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    QDBusMessage reply = watcher.reply();
    // An error reply is an ordinary message to QtDBus, so it has to be turned into an exception
    // here.
    if (reply.type() == QDBusMessage::ErrorMessage) throw StateError("Notification service failed");
    co_return reply;
}

// The three characters that markup gives a meaning in a body; nothing else is
// touched, so a service shows the text as it was written.
QString escapeMarkup(const QString& text) {
    // "a<b & c" becomes "a&lt;b &amp; c". Each character is looked at once, so the ampersands
    // added here are not escaped again.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') {
            escaped += QLatin1String("&amp;");
        } else if (c == u'<') {
            escaped += QLatin1String("&lt;");
        } else if (c == u'>') {
            escaped += QLatin1String("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

FreedesktopToastService::FreedesktopToastService(QDBusConnection bus, QObject* parent)
    : ToastService(parent), m_bus(std::move(bus)) {}

QCoro::Task<void> FreedesktopToastService::setUp(ToastSetup setup) {
    QPointer<FreedesktopToastService> self(this);
    if (!m_bus.isConnected()) throw StateError("No session bus");
    // Also the probe: a bus without a notification service fails here.
    QDBusMessage ask = methodCall("GetCapabilities");
    const QDBusMessage reply = co_await callAsync(m_bus, ask);
    // The service object may have been destroyed during the wait, so no member may be touched
    // before this check.
    if (!self) throw ClosedError();
    if (reply.arguments().isEmpty()) throw StateError("Notification service failed");
    m_bodyMarkup = reply.arguments().constFirst().toStringList().contains(QLatin1String(kBodyMarkup));
    m_setup = std::move(setup);
    // SLOT matches by text at run time: renaming a handler or changing its parameters still
    // compiles but breaks the connection.
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QCoro::Task<void> FreedesktopToastService::show(Toast toast) {
    QPointer<FreedesktopToastService> self(this);
    const qint64 id = toast.id;
    // Numbers rise over all ids, so the latest number covers every show started so far.
    const quint64 ticket = ++m_lastShow;
    QDBusMessage notify = methodCall("Notify");
    // 0 asks for a new notification; any other value replaces the one with that service id.
    const uint replaces = m_serviceIds.value(id, 0);
    const QString body = m_bodyMarkup ? escapeMarkup(toast.body) : toast.body;
    // The C++ types streamed here make up the D-Bus signature, so replaces must stay a uint and
    // the expiry an int.
    notify << m_setup.applicationName << replaces << m_setup.iconPath << toast.title << body
           << QStringList{QString::fromLatin1(kDefaultAction), m_setup.defaultActionLabel} << QVariantMap()
           << kDefaultExpiry;
    // A count, not a flag: shows of the same id can overlap.
    ++m_showsInFlight[id];
    // Runs after the answer was handled, on every way out.
    struct Landed {
        QPointer<FreedesktopToastService> owner;
        qint64 id = 0;
        ~Landed() {
            // Only the last show of an id to land clears the cancel mark; an earlier one would
            // lose it for those still waiting.
            if (!owner || --owner->m_showsInFlight[id] > 0) return;
            owner->m_showsInFlight.remove(id);
            owner->m_cancelledUpTo.remove(id);
        }
    } landed{self, id};
    const QDBusMessage reply = co_await callAsync(m_bus, notify);
    if (!self) throw ClosedError();
    if (reply.arguments().isEmpty()) throw StateError("Notification service failed");
    const uint serviceId = reply.arguments().constFirst().toUInt();
    // If show 5 is cancelled and show 6 of the same id follows, the mark is 5: answer 5 is closed
    // and answer 6 stays.
    if (ticket <= m_cancelledUpTo.value(id, 0)) {
        // Cancelled while it was on its way: it must not stay on the desktop.
        forget(serviceId);
        closeLater(serviceId);
        co_return;
    }
    // The service may answer with a new id instead of the replaced one; the old id's payload must
    // then go.
    if (replaces != 0 && replaces != serviceId) forget(replaces);
    m_serviceIds.insert(id, serviceId);
    m_payloads.insert(serviceId, toast.payload);
}

QCoro::Task<void> FreedesktopToastService::cancel(qint64 id) {
    // Both parts of this method can apply: with a replacement on its way, the old toast is closed
    // now and the new one when its answer comes.
    if (m_showsInFlight.contains(id)) m_cancelledUpTo.insert(id, m_lastShow);
    const auto found = m_serviceIds.constFind(id);
    if (found == m_serviceIds.constEnd()) co_return;
    // Copied out because forget erases the entry that found points to.
    const uint serviceId = *found;
    // Forgotten before the wait, so a tap that arrives while the close is on its way finds no
    // payload.
    forget(serviceId);
    QDBusMessage close = methodCall("CloseNotification");
    close << serviceId;
    co_await callAsync(m_bus, close);
}

void FreedesktopToastService::onActionInvoked(uint serviceId, const QString& action) {
    if (action != QLatin1String(kDefaultAction)) return;
    const auto payload = m_payloads.constFind(serviceId);
    // The signal may name a toast that was cancelled or is not ours; neither counts as a tap.
    if (payload == m_payloads.constEnd()) return;
    Q_EMIT tapped(*payload);
}

// The reason is ignored: however a toast closed, its entries go.
void FreedesktopToastService::onClosed(uint serviceId, uint) {
    forget(serviceId);
}

// Sends the close without waiting for an answer, so show can end at once.
void FreedesktopToastService::closeLater(uint serviceId) {
    QDBusMessage close = methodCall("CloseNotification");
    close << serviceId;
    m_bus.send(close);
}

void FreedesktopToastService::forget(uint serviceId) {
    m_payloads.remove(serviceId);
    // m_serviceIds is keyed by our own ids, so finding a service id takes a walk over the whole
    // table.
    for (auto it = m_serviceIds.begin(); it != m_serviceIds.end();) {
        it = it.value() == serviceId ? m_serviceIds.erase(it) : std::next(it);
    }
}

}  // namespace tarvo
