/*
 * Keeps the notification state of one account and decides which message events reach the desktop
 * host through the bridge. activate, enable and refreshState copy the host's answer into
 * m_permission, m_enabled and m_active, and changed tells listeners to read them again. show works
 * only while m_active is set, and may fetch the full message before it hands over a preview. Since
 * the coroutines can resume after the object is destroyed, they test a QPointer to it after an
 * await before they touch members again.
 */
#include "tarvo_messenger/notifications/notifications.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/notification_keys.h"
#include "tarvo_messenger/notifications/notification_preview.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

namespace keys = notification_keys;

// Localisation keys, not display text: m_statusKey holds one of them and status() translates it on
// each read.
constexpr char kStatusOff[] = "s117";
constexpr char kStatusFailed[] = "s118";
constexpr char kStatusUnsupported[] = "s119";
constexpr char kStatusRefused[] = "s120";
constexpr char kStatusRunning[] = "desktop_notifications_running";
constexpr char kStatusChangeFailed[] = "s074";

QString permissionOf(const nlohmann::ordered_json& state) {
    const auto found = state.is_object() ? state.find(keys::kPermission) : state.end();
    if (found != state.end() && found->is_string()) return fromStd(found->get<std::string>());
    return QString::fromLatin1(keys::kPermissionUnknown);
}

// Anything but a real boolean true counts as off, including a missing field or a state that is not
// an object.
bool enabledIn(const nlohmann::ordered_json& state) {
    if (!state.is_object()) return false;
    const auto found = state.find(keys::kEnabled);
    return found != state.end() && found->is_boolean() && found->get<bool>();
}

bool isPermission(const nlohmann::ordered_json& state, const char* value) {
    if (!state.is_object()) return false;
    const auto found = state.find(keys::kPermission);
    return found != state.end() && found->is_string() && found->get<std::string>() == value;
}

}  // namespace

Notifications::Notifications(ApiTransport& transport, QString userId, DesktopHost& host, QObject* parent)
    : QObject(parent),
      m_transport(transport),
      m_userId(std::move(userId)),
      m_bridge(host),
      m_permission(QString::fromLatin1(keys::kPermissionUnknown)),
      m_statusKey(QString::fromLatin1(kStatusOff)) {}

Notifications::~Notifications() = default;

// Built from the server as well as the user, so the same user id on two servers gives two
// different tags.
QString Notifications::tag() const {
    return accountIdentityDigest(m_transport.origin(), m_userId);
}

QString Notifications::status() const {
    return l10n::tr(m_statusKey);
}

void Notifications::changeFailed() {
    setStatus(kStatusChangeFailed);
}

void Notifications::setStatus(const char* key) {
    m_statusKey = QString::fromLatin1(key);
    Q_EMIT changed();
}

// Both conditions must hold for toasts: enabled true with permission "unknown" leaves m_active
// false. The status line is not touched.
void Notifications::takeState(const nlohmann::ordered_json& state) {
    m_permission = permissionOf(state);
    m_enabled = enabledIn(state);
    m_active = m_enabled && m_permission == QLatin1String(keys::kPermissionGranted);
    Q_EMIT changed();
}

QCoro::Task<void> Notifications::activate(std::function<void(bool)> wake) {
    QPointer<Notifications> self(this);
    try {
        const nlohmann::ordered_json state = co_await m_bridge.activate(tag(), std::move(wake));
        if (!self) co_return;
        // Stored before configure, so the permission is kept even when that call throws; m_enabled
        // and m_active then keep their earlier values.
        m_permission = permissionOf(state);
        co_await m_bridge.configure();
        if (!self) co_return;
        m_enabled = enabledIn(state);
        m_active = m_enabled && isPermission(state, keys::kPermissionGranted);
        Q_EMIT changed();
        if (m_active) co_await registerNotifications();
    } catch (const std::exception&) {
        if (self) setStatus(kStatusFailed);
    }
}

// Callers that arrive during a run share it, and disable waits on the same m_registration.
QCoro::Task<void> Notifications::registerNotifications() {
    return m_registration.run([this] { return runRegistration(); });
}

// m_active is read when the run executes, so a run that starts after disable has cleared it does
// not report a running state.
QCoro::Task<void> Notifications::runRegistration() {
    // Nothing to register with on the desktop beyond the host's binding; the
    // registration only confirms the running state. It stays a task so that
    // disable can wait for one that is under way.
    if (m_active) setStatus(kStatusRunning);
    co_return;
}

// Has no catch: when the host throws, the exception passes on before a member has changed, so the
// old state stays valid.
QCoro::Task<void> Notifications::enable() {
    QPointer<Notifications> self(this);
    const nlohmann::ordered_json state = co_await m_bridge.enable();
    if (!self) co_return;
    m_permission = permissionOf(state);
    m_enabled = m_active = enabledIn(state);
    Q_EMIT changed();
    if (m_active) {
        co_await registerNotifications();
    } else {
        // Every answer other than "unsupported", a missing permission included, is reported as
        // refused.
        setStatus(isPermission(state, keys::kPermissionUnsupported) ? kStatusUnsupported : kStatusRefused);
    }
}

QCoro::Task<void> Notifications::disable() {
    QPointer<Notifications> self(this);
    // Cleared before the first await, so a show call made while the host is still working already
    // stops, and one waiting for its fetch stops when it resumes.
    m_active = false;
    m_enabled = false;
    Q_EMIT changed();
    try {
        co_await m_bridge.disable();
    } catch (const std::exception&) {
        // The switch is off here whatever the host managed to save.
    }
    if (!self) co_return;
    try {
        // A registration under way may still set the running status; waiting for it makes the off
        // status below the last one written.
        co_await m_registration.awaitRunning();
    } catch (const std::exception&) {
        // A failed registration changes nothing about switching off.
    }
    if (!self) co_return;
    setStatus(kStatusOff);
}

QCoro::Task<void> Notifications::refreshState() {
    QPointer<Notifications> self(this);
    try {
        const nlohmann::ordered_json state = co_await m_bridge.state();
        if (!self) co_return;
        takeState(state);
    } catch (const std::exception&) {
        // Keep the last known state; the next report reads it again.
    }
}

// The event is taken by value because the coroutine uses it, and may replace it, after suspending.
QCoro::Task<void> Notifications::show(nlohmann::ordered_json event) {
    if (!m_active) co_return;
    QPointer<Notifications> self(this);
    try {
        const auto metadataOnly = event.find(keys::kMetadataOnly);
        // Only an event that could be previewed is worth a request; a sealed one goes straight to
        // a toast without text. If the fetch fails, the event keeps its metadata-only flag, so
        // notificationPreview returns just the ids.
        if (metadataOnly != event.end() && metadataOnly->is_boolean() && metadataOnly->get<bool>() &&
            canPreview(event)) {
            try {
                nlohmann::ordered_json full = co_await fetchFull(event);
                if (!self) co_return;
                event = std::move(full);
            } catch (const std::exception&) {
                // Without the full message the toast shows no preview.
            }
            if (!self) co_return;
        }
        if (!m_active) co_return;  // switched off while fetching
        TextMap preview = notificationPreview(event);
        co_await m_bridge.show(std::move(preview));
    } catch (const std::exception&) {
        // A toast that cannot be shown is dropped; the message itself is not lost.
    }
}

// Asks the history for the one message after the preceding sequence number: sequence 42 in chat c1
// gives chat_id=c1, after=41, limit=1.
QCoro::Task<nlohmann::ordered_json> Notifications::fetchFull(nlohmann::ordered_json event) {
    // Both selectors are encoded: a chat id from the server must not be able to
    // add query parameters any more than a sender id can.
    const auto chat = event.find(keys::kChatId);
    // A missing, non-text or empty chat id selects by the sender instead.
    const QString chatId = chat != event.end() && chat->is_string() ? fromStd(chat->get<std::string>()) : QString();
    const QueryItem selector =
        chatId.isEmpty() ? QueryItem{QString::fromLatin1(keys::kPeerId), requireString(event, keys::kSenderId)}
                         : QueryItem{QString::fromLatin1(keys::kChatId), chatId};
    const qint64 sequence = requireInt(event, keys::kSequence);
    const QString path = apiPathWithQuery(QString::fromLatin1(keys::kHistoryPath),
                                          {selector,
                                           {QString::fromLatin1(keys::kAfter), QString::number(sequence - 1)},
                                           {QString::fromLatin1(keys::kLimit), QStringLiteral("1")}});
    const nlohmann::ordered_json reply = co_await m_transport.request(QStringLiteral("GET"), path, std::nullopt);
    const nlohmann::ordered_json& messages = requireArray(reply, keys::kMessages);
    // The reply replaces the event only if it holds exactly one message with the same id. If that
    // sequence number is absent, the history may answer with a later message, whose text must not
    // appear under this event; the original then goes back unchanged.
    if (messages.size() == 1 && messages[0].is_object()) {
        const auto id = messages[0].find(keys::kId);
        if (id != messages[0].end() && *id == event.at(keys::kId)) co_return messages[0];
    }
    co_return event;
}

// Leaves m_active as it is; a later show ends at the bridge, which no longer has a tag.
void Notifications::dispose() {
    m_bridge.dispose();
}

}  // namespace tarvo
