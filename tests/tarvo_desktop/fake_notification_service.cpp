/*
 * Runs a notification service on a bus of the test's own, so real D-Bus calls and signals can be
 * checked without a desktop. PrivateBus starts the daemon and hands out named connections. Calls
 * arrive at NotificationsAdaptor, which either holds them back or passes them to
 * FakeNotificationService, where they are recorded; signals go out through the same adaptor. The
 * bus must outlive the connections made from it.
 */
#include "tests/tarvo_desktop/fake_notification_service.h"

#include <QStandardPaths>

namespace tarvo::test {

namespace {

constexpr int kStartMs = 10000;
// The reason "closed by a call to CloseNotification".
constexpr uint kClosedByCall = 3;

}  // namespace

PrivateBus::PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
    m_daemon->start(daemon, {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork"),
                             QStringLiteral("--nopidfile")});
    if (!m_daemon->waitForStarted(kStartMs)) return;
    // The address may arrive in pieces, so this waits for a whole line. The limit applies to each
    // wait, and running out leaves the address empty.
    while (!m_daemon->canReadLine()) {
        if (!m_daemon->waitForReadyRead(kStartMs)) return;
    }
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    // Connections go before the daemon does, so none is left registered under its name once the
    // bus has ended.
    for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
    if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(kStartMs)) m_daemon->kill();
        // Collects the process after a kill; if it has already ended, this returns at once.
        m_daemon->waitForFinished(kStartMs);
    }
}

QDBusConnection PrivateBus::connect(const QString& name) const {
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

FakeNotificationService::FakeNotificationService(QDBusConnection bus) : m_bus(std::move(bus)) {
    m_adaptor = new NotificationsAdaptor(this);
    // The object comes before the name, so a client that sees the name also finds the object. If
    // the object fails, the name is not claimed.
    m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                   m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationService::~FakeNotificationService() {
    m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

void FakeNotificationService::invokeAction(uint id, const QString& action) {
    Q_EMIT m_adaptor->ActionInvoked(id, action);
}

// Does not touch closed, which holds only the ids clients asked to close, so a test can tell the
// two apart.
void FakeNotificationService::closeByService(uint id) {
    open.removeAll(id);
    Q_EMIT m_adaptor->NotificationClosed(id, 1);
}

uint FakeNotificationService::notify(ReceivedNotification received) {
    // An id is reused only while it is open: replacing 4 after 4 was closed gets the next new id.
    // A true replacement keeps its place in open.
    const bool replaces = received.replacesId != 0 && open.contains(received.replacesId);
    received.answeredId = replaces ? received.replacesId : m_nextId++;
    if (!replaces) open.append(received.answeredId);
    notified.append(received);
    return received.answeredId;
}

void FakeNotificationService::close(uint id) {
    closed.append(id);
    // The request is recorded even for an unknown id, but the signal goes out only if the toast
    // was open.
    if (open.removeAll(id) > 0) Q_EMIT m_adaptor->NotificationClosed(id, kClosedByCall);
}

ClosedSignalWatcher::ClosedSignalWatcher(QDBusConnection bus) {
    bus.connect(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("NotificationClosed"), this,
                SLOT(onClosed(uint, uint)));
}

void ClosedSignalWatcher::onClosed(uint id, uint) {
    ids.append(id);
}

NotificationsAdaptor::NotificationsAdaptor(FakeNotificationService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {
    // The service emits the adaptor's own signals, so there is nothing to relay from the parent
    // object.
    setAutoRelaySignals(false);
}

bool NotificationsAdaptor::holdBack(const QDBusMessage& call) {
    if (!m_service->silent) return false;
    ++m_service->unanswered;
    call.setDelayedReply(true);  // and no reply ever follows
    return true;
}

QStringList NotificationsAdaptor::GetCapabilities(const QDBusMessage& call) {
    // The empty list is not sent: a call marked for a delayed reply gets no automatic answer.
    if (holdBack(call)) return {};
    return m_service->capabilities;
}

// Does not ask holdBack, so it answers even while the service is silent and is not counted as
// unanswered.
QString NotificationsAdaptor::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

uint NotificationsAdaptor::Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                                  const QString& body, const QStringList& actions, const QVariantMap&, int,
                                  const QDBusMessage& call) {
    if (holdBack(call)) return 0;
    return m_service->notify({appName, replacesId, icon, summary, body, actions, 0});
}

void NotificationsAdaptor::CloseNotification(uint id, const QDBusMessage& call) {
    if (holdBack(call)) return;
    m_service->close(id);
}

}  // namespace tarvo::test
