/*
 * Runs the background work of a signed-in account and keeps the one state value that the screen
 * draws. The poll timer, focus changes and several user actions lead to refresh(), whose cycle
 * fetches the chats and deletions, sends the outbox, synchronizes, collects new messages and then
 * publishes the result through stateChanged. Sign-out, an expired session, a server change and a
 * pending account deletion set leaving, which keeps new cycles from starting, and finish in end().
 * Coroutines can outlive the controller, so the longer ones hold a QPointer to it and test it
 * after a co_await. dispose() starts the last drafts save before it closes anything.
 */
#include "tarvo_messenger/chat/chat_screen_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bot_client_context.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/chat_tools/local_drafts.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/device_monitor.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/notifications.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/session/server_preferences.h"
#include "tarvo_messenger/session/session_store.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

namespace ak = account_keys;

// These are text keys, passed on untranslated in the state and the signals; only the two for
// incoming messages are translated here, because they take arguments. kKeyChangedCode is no text
// key: it is compared with the error code of an API answer.
constexpr char kSignedOut[] = "s051";
constexpr char kClearFailed[] = "s052";
constexpr char kExpired[] = "s028";
constexpr char kStatusOk[] = "s053";
constexpr char kStatusSendFailed[] = "s054";
constexpr char kStatusSendRefused[] = "tools_send_error";
constexpr char kStatusSyncFailed[] = "s058";
constexpr char kPeerKeyChanged[] = "dh_peer_changed";
constexpr char kKeyChangedCode[] = "dh_key_changed";
constexpr char kOneNew[] = "s055";
constexpr char kDeleting[] = "s068";
constexpr char kChatDeleted[] = "s069";
constexpr char kChatDeleteFailed[] = "s070";
constexpr char kContactDeleteFailed[] = "s063";
constexpr char kManyNew[] = "s056";
constexpr char kServerChangeFailed[] = "s049";
constexpr char kServerChanged[] = "s050";
constexpr char kDeletionPending[] = "safety_delete_pending";

// An exception_ptr does not show its type, so the error is rethrown and caught again. Any other
// exception type, such as a network failure, gives false. The pointer must not be null, since
// rethrowing a null one is undefined; the callers test it first.
bool isUnauthorized(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        return api.status() == 401;
    } catch (...) {
        return false;
    }
}

// Goes by the error code in the answer, not by its HTTP status.
bool isKeyChanged(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        return api.error() == QLatin1String(kKeyChangedCode);
    } catch (...) {
        return false;
    }
}

// A refusal that sending the same entry again cannot change: a 4xx answer
// other than an expired session (401), a time-out (408) or a rate limit (429).
bool isFinalRefusal(const ApiException& api) {
    const int status = api.status();
    // For example, 400 and 403 are final, while 429 and 503 are not and the next cycle tries
    // again. The key-changed code is left out whatever its status: it has its own status text, and
    // the entry must not be marked as refused for it.
    return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429 &&
           api.error() != QLatin1String(kKeyChangedCode);
}

// The client message id of the outbox's first entry, if any.
std::optional<QString> firstQueued(const ReliableClient& client) {
    const AccountDocument& document = client.document();
    // Entry 0 exists only in an outbox that is not empty. The nullopt also differs from any
    // remembered id, so the cycle drops its refusal mark once the queue has run empty.
    if (document.outboxSize() == 0) return std::nullopt;
    return message_record::text(document.outboxEntry(0), ak::kClientMessageId);
}

// Both parameters are taken by value, so the coroutine's own frame keeps the account alive until
// close() has run, even if the controller is destroyed meanwhile.
QCoro::Task<void> closeTransportAfter(QCoro::Task<void> lastRequest, std::shared_ptr<SignedInAccount> account) {
    co_await lastRequest;  // never fails
    account->transport->close();
}

// The storage refuses writes once closed, so it waits for the last drafts
// save; the account lives until then.
QCoro::Task<void> closeStorageAfter(QCoro::Task<void> draftsSave, std::shared_ptr<SignedInAccount> account) {
    try {
        co_await draftsSave;
    } catch (const std::exception&) {
        // The saver reports its own failures; the storage closes regardless.
    }
    // An account may come without storage; unlike the client, the transport and the keys, the
    // constructor does not assert it.
    if (!account->storage) co_return;
    try {
        co_await account->storage->close();
    } catch (const std::exception&) {
        // Nobody is left to tell: the document was written before.
    }
}

// An already finished task, so that dispose() can hand closeStorageAfter() a task even when no
// drafts callback was set.
QCoro::Task<void> nothingToSave() {
    co_return;
}

}  // namespace

// The three time stamps start at 1970, so contacts, the notification registration and the preset
// offer are all due in the first cycle instead of one interval later. Two of them are copied from
// m_contactsAt, which must therefore be declared before them in the class.
ChatScreenController::ChatScreenController(std::shared_ptr<SignedInAccount> account, ChatScreenServices services,
                                           QObject* parent)
    : QObject(parent),
      m_account(std::move(account)),
      m_services(std::move(services)),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_contactsAt(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)),
      m_notificationsRegisteredAt(m_contactsAt),
      m_presetAt(m_contactsAt) {
    Q_ASSERT(m_account && m_account->client && m_account->transport && m_account->keys);
    // A store given by the caller wins. Otherwise one is made over the secure store and owned by
    // m_ownSessions, while m_services.sessions only points at it. With neither, the pointer stays
    // null and the leaving paths skip clearing the login.
    if (!m_services.sessions && m_services.secureStore) {
        m_ownSessions = defaultSessionStore(*m_services.secureStore);
        m_services.sessions = m_ownSessions.get();
    }
    if (m_services.secureStore) m_serverPreferences = serverPreferences(*m_services.secureStore);
    m_state.userId = m_account->client->userId();
    ApiTransport& transport = *m_account->transport;
    m_directory = std::make_unique<DirectoryController>(*m_account->client, transport);
    if (m_services.secureStore) {
        m_localDrafts = std::make_unique<LocalDrafts>(*m_account->client, serverIdentity(transport.origin()),
                                                      *m_services.secureStore);
    }
    connect(m_account->keys.get(), &DhController::messageOpened, this, &ChatScreenController::onMessageOpened);
    if (m_services.device) m_deviceMonitor = std::make_unique<DeviceMonitor>(transport, *m_services.device);
    m_host = m_services.host;
    // focusedChanged reports only later changes, so the present focus is read once here. Without a
    // host there are no notifications either, and m_notifications stays null; the code below tests
    // it before each use.
    if (m_host) {
        connect(m_host, &DesktopHost::focusedChanged, this, &ChatScreenController::focusChanged);
        m_state.foreground = m_host->focused();
        m_notifications = std::make_unique<Notifications>(transport, m_state.userId, *m_host);
    }
    CallController::Services callServices;
    callServices.media = m_services.media;
    callServices.ringPlayers = m_services.ringPlayers;
    callServices.host = m_host;
    callServices.learnChats = [this] { return m_directory->fetchChats(); };
    m_calls = std::make_unique<CallController>(transport, *m_account->keys, std::move(callServices));
    // Only busy and hasCall are part of the screen's state, so a call change that leaves both as
    // they were causes no redraw.
    connect(m_calls.get(), &CallController::changed, this, [this] {
        const bool busy = m_calls->busy();
        const bool hasCall = m_calls->call() != nullptr;
        if (m_state.callBusy == busy && m_state.hasCall == hasCall) return;
        m_state.callBusy = busy;
        m_state.hasCall = hasCall;
        if (isShown()) update();
    });
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollMs);
    // A tick that falls into a running cycle starts no second one, because runCycle() returns
    // while refreshing is set. Links from the host are polled on the same tick.
    connect(m_pollTimer, &QTimer::timeout, this, [this] {
        launch(this, refresh(), &ChatScreenController::ignoreFailure);
        checkActionIntent();
    });
    m_heartbeatTimer = new QTimer(this);
    m_heartbeatTimer->setInterval(kHeartbeatMs);
    connect(m_heartbeatTimer, &QTimer::timeout, this, [this] {
        // No regular heartbeat goes out while leaving: logout() and changeServer() send the last
        // one themselves, marked as inactive.
        if (!m_state.leaving) launch(this, reportDevice(), &ChatScreenController::ignoreFailure);
    });
}

ChatScreenController::~ChatScreenController() {
    dispose();
}

void ChatScreenController::start() {
    if (m_started || m_disposed) return;
    m_started = true;
    if (m_notifications) {
        // The lambda captures nothing on purpose: its captures would die with the lambda object at
        // the end of this block, while the coroutine may still be suspended. Parameters are moved
        // into the coroutine's frame and stay valid.
        auto activate = [](QPointer<ChatScreenController> self, QCoro::Task<void> activation) -> QCoro::Task<void> {
            co_await activation;
            if (!self || !self->isShown()) co_return;
            // Sent after the activation has finished, so that this heartbeat carries the resulting
            // enabled flag and permission.
            co_await self->reportDevice();
            if (self && self->isShown()) self->update();
        };
        QPointer<ChatScreenController> self(this);
        // The notifications keep this callback, so it goes through the QPointer and does nothing
        // once the controller is gone.
        QCoro::Task<void> activation = m_notifications->activate([self](bool showList) {
            if (self) self->wake(showList);
        });
        launch(this, activate(self, std::move(activation)), &ChatScreenController::ignoreFailure);
    }
    // A repeating timer first fires after a full interval, so the first heartbeat, and below it
    // the first refresh, are launched separately.
    m_heartbeatTimer->start();
    // After the first frame.
    QTimer::singleShot(0, this, [this] { launch(this, reportDevice(), &ChatScreenController::ignoreFailure); });
    m_pollTimer->start();
    launch(this, refresh(), &ChatScreenController::ignoreFailure);
    m_calls->startPolling();
    if (m_services.prepareMedia) m_services.prepareMedia();
}

// Safe to call before the destructor, which calls it again: the flag makes the second call return
// at once. The order of the steps matters, because the drafts save and the end of a call still
// need the storage and the transport that are closed last.
void ChatScreenController::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    if (m_host) disconnect(m_host, nullptr, this, nullptr);
    // The last save is started while the storage is still open. m_closeDrafts is preferred, then a
    // plain save, then the empty task.
    QCoro::Task<void> draftsSave = m_closeDrafts ? m_closeDrafts() : m_saveDrafts ? m_saveDrafts() : nothingToSave();
    m_pollTimer->stop();
    m_heartbeatTimer->stop();
    // Read before m_calls->dispose(), which ends the call and may leave nothing to ask about.
    const bool callCurrent = m_calls->call() != nullptr;
    QCoro::Task<void> callEnd = m_calls->dispose();
    disconnect(m_account->keys.get(), &DhController::messageOpened, this, &ChatScreenController::onMessageOpened);
    if (m_notifications) m_notifications->dispose();
    // Requests still running fail now; their coroutines find the screen gone.
    // A current call's end goes out first, or the peer would hear silence
    // until the server gives up on the heartbeats.
    if (callCurrent) {
        closeTransportAfter(std::move(callEnd), m_account);
    } else {
        m_account->transport->close();
    }
    // Not awaited, since a destructor cannot wait. The coroutine goes on alone and holds its own
    // reference to the account.
    closeStorageAfter(std::move(draftsSave), m_account);
}

bool ChatScreenController::hasDesktopHost() const {
    // m_host is a QPointer, so this also turns false when the host has been destroyed since
    // construction.
    return !m_host.isNull();
}

// Copies the account document only when the client's revision has moved. Two draws at revision 7
// share one snapshot, and the first draw at revision 8 makes another. A caller still holding the
// old pointer keeps a valid, unchanged document. While the list is shown, one shared empty object
// is returned and no copy is made.
std::shared_ptr<const nlohmann::ordered_json> ChatScreenController::renderState() {
    static const auto empty = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::object());
    if (m_state.showingList) return empty;
    const ReliableClient& client = *m_account->client;
    if (m_renderVersion != client.revision() || !m_renderCache) {
        m_renderCache = std::make_shared<const nlohmann::ordered_json>(client.snapshot());
        m_renderVersion = client.revision();
    }
    return m_renderCache;
}

QCoro::Task<void> ChatScreenController::refresh() {
    // Going through m_refreshInFlight lets deleteChat() wait for the running cycle.
    return m_refreshInFlight.run([this] { return runCycle(); });
}

// The cycle has a sending half and a receiving half, each with its own try block. A failure in the
// first is noted and the second still runs, so messages keep arriving while sending fails; only a
// 401 stops both. The results are gathered in local variables and reach the state together at the
// end.
QCoro::Task<void> ChatScreenController::runCycle() {
    if (m_state.refreshing || m_state.leaving || m_state.deleting || !isShown()) co_return;
    QPointer<ChatScreenController> self(this);
    // Must be reset on each way out that leaves the screen in use, or no later cycle would get
    // past the guard above. The normal end and endAfterUnauthorized() do so.
    m_state.refreshing = true;
    update();
    QString statusKey = QString::fromLatin1(kStatusOk);
    bool failed = false;
    bool outboxPending = false;
    ReliableClient& client = *m_account->client;

    // A co_await is not allowed inside a catch handler, so the exception is stored here and dealt
    // with after the block, where endAfterUnauthorized() can be awaited.
    std::exception_ptr error;
    try {
        co_await ensurePreset();
        if (!self) co_return;
        const QString openKey = m_state.openKey;
        // Noted before the fetch, so that the test after it can tell a subscription that ended in
        // this cycle from a community opened without being subscribed. Only the first case sends
        // the user back to the list.
        const bool wasSubscribed = !openKey.isEmpty() && m_directory->subscribed(openKey);
        co_await m_directory->fetchChats();
        if (!self) co_return;
        if (wasSubscribed && openKey.startsWith(ChatKey::kPrefix) && m_directory->entry(openKey).community() &&
            !m_directory->subscribed(openKey) && isShown()) {
            m_state.showingList = true;
        }
        co_await m_directory->fetchDeletions();
        if (!self) co_return;
        // A refused entry is not sent again by the loop: it would be refused
        // again every two seconds. It stays queued, so its text is not lost.
        if (m_refusedSend && m_refusedSend != firstQueued(client)) m_refusedSend.reset();
        // While the mark stands, flush() is skipped as a whole, so entries queued behind the
        // refused one wait too. They move again when that entry leaves the front of the outbox or
        // retrySend() clears the mark.
        if (!m_refusedSend) {
            try {
                co_await client.flush();
            } catch (const ApiException& api) {
                // The id is remembered before the exception goes on to the outer handler. For a
                // 403, that handler first yields the send-failed status, and the block on
                // m_refusedSend then turns it into the refused one with failed set back to false.
                if (self && isFinalRefusal(api)) m_refusedSend = firstQueued(client);
                throw;
            }
        }
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        if (isUnauthorized(error)) {
            co_await endAfterUnauthorized();
            co_return;
        }
        failed = true;
        // A failed fetch of chats or deletions ends here as well as a failed flush, so the outbox
        // itself is asked whether anything is still unsent.
        outboxPending = client.document().outboxSize() > 0;
        statusKey = QString::fromLatin1(isKeyChanged(error) ? kPeerKeyChanged : kStatusSendFailed);
        // Cleared for the receiving half: its check below would otherwise take this old exception
        // for a new failure.
        error = nullptr;
    }
    if (m_refusedSend) {
        // The server answered; only this message cannot go. Say so instead of
        // a lost connection, and offer the retry on its bubble.
        if (statusKey != QLatin1String(kPeerKeyChanged)) {
            failed = false;
            statusKey = QString::fromLatin1(kStatusSendRefused);
        }
        // Set here as well because a cycle that skips flush() may raise no error, yet the refused
        // entry is still queued.
        outboxPending = true;
    }

    try {
        co_await client.synchronize();
        if (!self) co_return;
        co_await m_account->keys->otp().observe();
        if (!self) co_return;
        std::optional<QString> screenKey;
        // Names a chat only when its end is really in view: the window has focus, the chat is open
        // and it is scrolled to the bottom. Otherwise observe() is given no chat.
        if (m_state.foreground && !m_state.showingList && m_atBottom) screenKey = m_state.openKey;
        const std::vector<nlohmann::ordered_json> fresh = co_await m_directory->observe(screenKey, m_readSequence);
        if (!self) co_return;
        if (isShown() && !fresh.empty()) {
            const nlohmann::ordered_json& last = fresh.back();
            // The notice inside the window is only for a focused window. One new message names its
            // sender; three give the count 3, and the notice then points to the chat of the last
            // one.
            if (m_state.foreground) {
                const QString text =
                    fresh.size() == 1
                        ? l10n::tr(kOneNew, {m_directory->name(message_record::text(last, ak::kSenderId))})
                        : l10n::tr(kManyNew, {QString::number(fresh.size())});
                Q_EMIT incomingNotice(text, message_record::conversationKey(last, client.userId()).text());
                // A slot connected to the signal may have destroyed the controller, so it is
                // tested after the emit just as after a co_await.
                if (!self) co_return;
            }
            // Toasts in order; each decides itself whether the window is in front.
            for (const nlohmann::ordered_json& message : fresh) {
                if (!m_notifications) break;
                co_await m_notifications->show(message);
                if (!self) co_return;
            }
        }
        if (wholeSecondsSince(m_contactsAt, now()) >= kContactsSeconds) {
            try {
                co_await m_directory->fetchContacts();
                if (!self) co_return;
                m_contactsAt = now();
            } catch (const std::exception&) {
                // Contacts are a courtesy: every failure, 401 included, waits for the next cycle.
            }
            if (!self) co_return;
        }
        // Whole minutes, cut off: 119 seconds count as 1. The stamp is set before the attempt, so
        // a failed registration waits the full interval, while the contacts' stamp above moves
        // only on success.
        if (wholeSecondsSince(m_notificationsRegisteredAt, now()) / 60 >= kRegistrationMinutes) {
            m_notificationsRegisteredAt = now();
            if (m_notifications) {
                // Not awaited: the notifications' own state line reports it.
                auto registration = [](QPointer<ChatScreenController> owner,
                                       QCoro::Task<void> running) -> QCoro::Task<void> {
                    co_await running;
                    if (owner && owner->isShown()) owner->update();
                };
                QCoro::Task<void> running = m_notifications->registerNotifications();
                launch(this, registration(self, std::move(running)), &ChatScreenController::ignoreFailure);
            }
        }
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        if (isUnauthorized(error)) {
            co_await endAfterUnauthorized();
            co_return;
        }
        // A receiving failure replaces the status text of the sending half; outboxPending keeps
        // what that half found.
        failed = true;
        statusKey = QString::fromLatin1(kStatusSyncFailed);
    }

    if (!isShown()) co_return;
    m_state.refreshing = false;
    m_state.statusKey = statusKey;
    m_state.connectionError = failed;
    m_state.outboxPending = outboxPending;
    // Read in place: a deep copy of a large document every cycle would cost
    // more than the whole idle cycle.
    if (!m_sentAt.isEmpty()) {
        // Drops the send times of messages that have left the outbox. With times for a and b and
        // only b still queued, a is erased. erase() returns the next position, so the loop
        // advances exactly once per turn.
        QSet<QString> queued;
        const AccountDocument& document = client.document();
        for (qsizetype i = 0; i < document.outboxSize(); ++i) {
            queued.insert(message_record::text(document.outboxEntry(i), ak::kClientMessageId));
        }
        for (auto it = m_sentAt.begin(); it != m_sentAt.end();) {
            it = queued.contains(it.key()) ? std::next(it) : m_sentAt.erase(it);
        }
    }
    update();
}

QCoro::Task<void> ChatScreenController::endAfterUnauthorized() {
    QPointer<ChatScreenController> self(this);
    co_await expiredSession();
    if (!self || !isShown()) co_return;
    // A sign-out under way ignores the expiry; should it fail, its screen
    // must keep refreshing, so the cycle does not stay marked as running.
    m_state.refreshing = false;
    update();
}

QCoro::Task<void> ChatScreenController::ensurePreset() {
    if (!m_presetOffer) co_return;
    const QDateTime at = now();
    // The stamp is set before the offer runs, so a failed attempt also waits the whole interval
    // instead of being repeated in each cycle.
    if (wholeSecondsSince(m_presetAt, at) < kPresetSeconds) co_return;
    m_presetAt = at;
    QPointer<ChatScreenController> self(this);
    // A local copy, because the function object must outlive its running coroutine even if the
    // member is replaced or the controller destroyed during the await.
    PresetBotOffer offer = m_presetOffer;
    try {
        co_await offer();
        if (!self) co_return;
        // Settled (installed or declined) for this screen's life.
        m_presetOffer = nullptr;
    } catch (const std::exception&) {
        // Any failure, 401 included, waits for the next attempt 30 s on.
    }
}

// Sends one heartbeat with the client context, the focus and the notification state. A given
// active value overrides the focus: the leaving paths pass false, while ordinary calls pass
// nothing. Failures are swallowed here, so callers need no try block of their own.
QCoro::Task<void> ChatScreenController::reportDevice(std::optional<bool> active) {
    if (!isShown() || !m_deviceMonitor) co_return;
    QPointer<ChatScreenController> self(this);
    try {
        // The context is gathered once and then reused. It is stored only after success, so a
        // failed attempt is made again with the next heartbeat.
        if (!m_clientContext) {
            ClientContextPlatform platform;
            platform.host = m_host.data();
            TextMap context = co_await botClientContext(m_services.presentationTitle, platform);
            if (!self) co_return;
            m_clientContext = std::move(context);
        }
        if (!isShown()) co_return;
        bool enabled = false;
        QString permission;
        if (m_notifications) {
            co_await m_notifications->refreshState();
            if (!self || !isShown() || !m_notifications) co_return;
            enabled = m_notifications->enabled();
            permission = m_notifications->permission();
        }
        TextMap context;
        // The locale goes into a copy and not into the cached context, so a change of language
        // shows in the next heartbeat.
        for (const auto& [key, value] : *m_clientContext) context.insert(key, value);
        context.insert(QStringLiteral("locale"), l10n::language().code());
        const bool foreground = active.value_or(m_state.foreground && !m_state.leaving);
        co_await m_deviceMonitor->heartbeat(std::move(context), foreground, enabled, permission);
    } catch (const std::exception&) {
        // The heartbeat is advisory; the next tick sends another.
    }
}

// Does nothing when another way of leaving is already under way. Otherwise leaving stays set, as
// there is no login to go back to, and a failure to clear the stored one does not keep the screen
// open.
QCoro::Task<void> ChatScreenController::expiredSession() {
    if (m_state.leaving || !isShown()) co_return;
    QPointer<ChatScreenController> self(this);
    m_state.leaving = true;
    update();
    if (m_notifications) {
        co_await m_notifications->disable();
        if (!self || !isShown()) co_return;
    }
    if (m_services.sessions) {
        try {
            co_await m_services.sessions->clear(m_account->session.token);
        } catch (const std::exception&) {
            // The login is refused by the server anyway.
        }
    }
    if (!self || !isShown()) co_return;
    end(QString::fromLatin1(kExpired));
}

// The call, the notifications and the last heartbeat are finished first, while the session is
// still valid; the server logout comes after them. The stored login is cleared only once the
// server part is done, so a failure before that leaves the user signed in.
QCoro::Task<void> ChatScreenController::logout() {
    QPointer<ChatScreenController> self(this);
    m_state.leaving = true;
    update();
    bool failed = false;
    try {
        co_await endCall();
        if (!self) co_return;
        if (m_notifications) {
            co_await m_notifications->disable();
            if (!self) co_return;
        }
        co_await reportDevice(false);
        if (!self) co_return;
        co_await m_account->transport->logout();
    } catch (const ApiException& error) {
        // A 401 means the server signed us out already.
        failed = error.status() != 401;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        if (isShown()) {
            // Cycles and signOut() are blocked while leaving, so the flag must be taken back for
            // the screen to work again.
            m_state.leaving = false;
            update();
            Q_EMIT noticeShown(QString::fromLatin1(kSignedOut));
        }
        co_return;
    }
    try {
        if (m_services.sessions) co_await m_services.sessions->clear(m_account->session.token);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self || !isShown()) co_return;
    // The server session is already over, but the stored login is not cleared. The screen stays so
    // that the user can sign out again; a 401 from the logout then counts as done and the clearing
    // is tried once more.
    if (failed) {
        m_state.leaving = false;
        update();
        Q_EMIT noticeShown(QString::fromLatin1(kClearFailed));
        co_return;
    }
    end(std::nullopt);
}

void ChatScreenController::signOut() {
    // logout() has no guard of its own, so this test is what keeps a second sign-out from starting
    // beside a running one.
    if (m_state.leaving || m_state.callBusy) return;
    launch(this, logout(), &ChatScreenController::ignoreFailure);
}

void ChatScreenController::sync() {
    launch(this, refresh(), &ChatScreenController::ignoreFailure);
}

void ChatScreenController::retrySend() {
    // Without the mark the next cycle flushes again. If the server refuses the same entry again,
    // the mark comes back.
    m_refusedSend.reset();
    sync();
}

void ChatScreenController::showList() {
    if (m_state.showingList) return;
    // openKey keeps its value, so it alone does not mean that a chat is on screen; runCycle() and
    // onMessageOpened() test showingList as well.
    m_state.showingList = true;
    update();
}

void ChatScreenController::openChat(QString key, std::optional<qint64> sequence) {
    if (m_state.deleting || !isShown()) return;
    m_state.openKey = std::move(key);
    m_state.showingList = false;
    // The stored position belongs to the previous chat. Until setReadPosition() reports the new
    // one, a cycle must not take the new chat as read to its end. It is reset before the signal,
    // so that a slot may already set it.
    m_atBottom = false;
    QPointer<ChatScreenController> self(this);
    Q_EMIT chatOpened(m_state.openKey, sequence);
    if (self) update();
}

void ChatScreenController::openNextUnreadChannel(const QString& key) {
    // Computed now: the list may have changed since the control was drawn.
    const ChatList chats = m_directory->chats();
    if (!chats) return;
    if (const std::optional<ChatEntry> next = nextUnreadChannel(*chats, key)) openChat(next->key());
}

void ChatScreenController::showStatus(const QString& key) {
    // An unchanged key causes no redraw. The text lasts until the next completed cycle sets its
    // own.
    if (!isShown() || m_state.statusKey == key) return;
    m_state.statusKey = key;
    update();
}

void ChatScreenController::setDraftError(const std::optional<LocalizedText>& error) {
    if (m_state.draftError == error) return;
    m_state.draftError = error;
    if (isShown()) update();
}

// While deleting is set, no cycle starts and openChat() is refused. The flag is taken back at the
// end after success and failure alike.
QCoro::Task<void> ChatScreenController::deleteChat(QString key) {
    if (!canDeleteChat() || !isShown()) co_return;
    QPointer<ChatScreenController> self(this);
    // The status keeps "s068" after a failure until the next refresh sets it.
    m_state.deleting = true;
    m_state.statusKey = QString::fromLatin1(kDeleting);
    update();
    try {
        // No cycle starts while deleting; the running one ends first, so the
        // deletion and a sync never overlap.
        co_await m_refreshInFlight.awaitRunning();
        if (!self) co_return;
    } catch (const std::exception&) {
        // The cycle reported its own failure in the status line.
    }
    try {
        co_await m_directory->deleteChat(key);
        if (!self) co_return;
        // With m_forgetDrafts only the drafts of this chat are dropped; otherwise the drafts are
        // saved anew. Neither is awaited, so a failure there does not turn the finished deletion
        // into a failed one.
        if (m_forgetDrafts) {
            launch(this, m_forgetDrafts(key), &ChatScreenController::ignoreFailure);
        } else if (m_saveDrafts) {
            launch(this, m_saveDrafts(), &ChatScreenController::ignoreFailure);
        }
        if (isShown()) {
            // Deleting some other chat from the list leaves the open one as it is.
            if (key == m_state.openKey) {
                m_state.openKey.clear();
                m_state.showingList = true;
                Q_EMIT chatClosed();
                if (!self) co_return;
            }
            m_state.statusKey = QString::fromLatin1(kChatDeleted);
            update();
        }
    } catch (const std::exception&) {
        if (!self) co_return;
        if (isShown()) Q_EMIT noticeShown(QString::fromLatin1(kChatDeleteFailed));
    }
    if (!self || !isShown()) co_return;
    m_state.deleting = false;
    update();
}

QCoro::Task<void> ChatScreenController::deleteContact(QString peerId) {
    QPointer<ChatScreenController> self(this);
    try {
        co_await m_directory->deleteContact(std::move(peerId));
        if (!self) co_return;
        if (isShown()) update();
    } catch (const std::exception&) {
        if (self && isShown()) Q_EMIT noticeShown(QString::fromLatin1(kContactDeleteFailed));
    }
}

// Only stored: the next cycle hands both values to observe(), so nothing needs redrawing here.
void ChatScreenController::setReadPosition(bool atBottom, qint64 readSequence) {
    m_atBottom = atBottom;
    m_readSequence = readSequence;
}

void ChatScreenController::applicationStateChanged() {
    if (!isShown()) return;
    // Drafts are saved on each change, whether the application comes to the front or leaves it.
    if (m_saveDrafts) launch(this, m_saveDrafts(), &ChatScreenController::ignoreFailure);
    if (m_host) m_state.foreground = m_host->focused();
    launch(this, reportDevice(), &ChatScreenController::ignoreFailure);
    if (m_state.foreground) {
        // The next cycle registers the notifications again.
        m_notificationsRegisteredAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        sync();
    }
}

void ChatScreenController::wake(bool showList) {
    if (!isShown()) return;
    if (showList) m_state.showingList = true;
    update();
    sync();
}

void ChatScreenController::checkActionIntent() {
    // While a link's action is running or the screen is leaving, the host is not asked for a link
    // at all.
    if (m_state.actionBusy || m_state.leaving || !isShown() || !m_host) return;
    std::optional<QString> link;
    try {
        link = m_host->takeAction();
    } catch (const std::exception&) {
        // A platform without deep links: nothing to take.
        return;
    }
    // The handler drops it itself while a send runs.
    if (link && isShown()) Q_EMIT actionLinkTaken(*link);
}

// The value is kept even when the screen is no longer shown; only the redraw is skipped.
void ChatScreenController::setActionBusy(bool busy) {
    if (m_state.actionBusy == busy) return;
    m_state.actionBusy = busy;
    if (isShown()) update();
}

void ChatScreenController::setSending(bool sending) {
    if (m_state.sending == sending) return;
    m_state.sending = sending;
    if (isShown()) update();
}

// The result is either the marker for a pending account deletion or the address of a new server,
// and no value means that nothing was changed. Any text other than the marker is taken as an
// address.
QCoro::Task<void> ChatScreenController::settingsClosed(std::optional<QString> result) {
    if (!result || !isShown() || m_state.leaving) co_return;
    QCoro::Task<void> leaving =
        *result == QLatin1String(kAccountDeletionPending) ? accountDeletionPending() : changeServer(*result);
    co_await std::move(leaving);
}

QCoro::Task<void> ChatScreenController::accountDeletionPending() {
    QPointer<ChatScreenController> self(this);
    try {
        // Without m_wipeDrafts, the stored drafts are overwritten with an empty object.
        if (m_wipeDrafts) {
            co_await m_wipeDrafts();
        } else if (m_localDrafts) {
            QCoro::Task<void> saving = m_localDrafts->save(nlohmann::ordered_json::object());
            co_await std::move(saving);
        }
    } catch (const std::exception&) {
        // The account is going away; its drafts go with it.
    }
    if (!self || !isShown()) co_return;
    m_state.leaving = true;
    update();
    try {
        if (m_services.sessions) {
            QCoro::Task<void> clearing = m_services.sessions->clear(m_account->session.token);
            co_await std::move(clearing);
        }
    } catch (const std::exception&) {
        // The server holds the request already, and this screen's loop and
        // buttons are off while leaving: staying would strand the user. The
        // sign-in screen starts without restoring, and the next restore meets
        // the server's verdict on the old login.
    }
    if (!self) co_return;
    try {
        QCoro::Task<void> ending = endCall();
        co_await std::move(ending);
    } catch (const std::exception&) {
        // A call that will not end ends with the transport.
    }
    if (!self || !isShown()) co_return;
    end(QString::fromLatin1(kDeletionPending));
}

// The new address is saved before the stored login is cleared, so a failed save leaves the login
// alone and the user stays on this screen. Past that point each clean-up step catches its own
// failure, so that one failing step does not skip the rest.
QCoro::Task<void> ChatScreenController::changeServer(QString address) {
    QPointer<ChatScreenController> self(this);
    m_state.leaving = true;
    update();
    bool failed = false;
    try {
        // Thrown inside the try block, so a missing store takes the same path as a failed save and
        // the user gets the same notice.
        if (!m_serverPreferences) throw StateError("No secure store");
        QCoro::Task<void> saving = m_serverPreferences->save(address);
        co_await std::move(saving);
        if (!self) co_return;
        if (m_services.sessions) {
            QCoro::Task<void> clearing = m_services.sessions->clear(m_account->session.token);
            co_await std::move(clearing);
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        if (isShown()) {
            m_state.leaving = false;
            update();
            Q_EMIT noticeShown(QString::fromLatin1(kServerChangeFailed));
        }
        co_return;
    }
    // The new server is saved and the login gone: whatever fails from here
    // on, the way back is the sign-in screen.
    try {
        co_await endCall();
    } catch (const std::exception&) {
        // A call that will not end ends with the transport.
    }
    if (!self) co_return;
    try {
        if (m_notifications) co_await m_notifications->disable();
    } catch (const std::exception&) {
        // The host keeps the switch; the next sign-in reads it.
    }
    if (!self) co_return;
    co_await reportDevice(false);
    if (!self) co_return;
    try {
        co_await m_account->transport->logout();
    } catch (const std::exception&) {
        // The old server's session may outlive us; nothing to tell the user.
    }
    if (!self || !isShown()) co_return;
    end(QString::fromLatin1(kServerChanged));
}

QCoro::Task<void> ChatScreenController::endCall() {
    co_await m_calls->end();
}

QCoro::Task<void> ChatScreenController::communityInfoClosed(QString key) {
    if (!isShown()) co_return;
    // The user may have left the community in its info screen; then there is no chat to return to
    // and the list is shown. The refresh follows in both cases.
    if (!m_directory->subscribed(key)) {
        m_state.showingList = true;
        update();
    }
    co_await refresh();
}

// Like applicationStateChanged(), but without saving drafts or making the notification
// registration due again.
void ChatScreenController::focusChanged() {
    if (!isShown() || !m_host) return;
    m_state.foreground = m_host->focused();
    update();
    launch(this, reportDevice(), &ChatScreenController::ignoreFailure);
    if (m_state.foreground) sync();
}

void ChatScreenController::onMessageOpened(const nlohmann::ordered_json& message) {
    // Remembered for any opened message, also in the background; the checks below limit only the
    // read mark to a chat that is on screen.
    m_directory->rememberReadable(message);
    if (!isShown() || !m_state.foreground || m_state.showingList) return;
    if (message_record::conversationKey(message, m_account->client->userId()).text() != m_state.openKey) return;
    QPointer<ChatScreenController> self(this);
    // The message is passed by value because the reference belongs to the signal's sender and may
    // be gone when the coroutine resumes.
    auto mark = [](QPointer<ChatScreenController> owner, nlohmann::ordered_json opened) -> QCoro::Task<void> {
        const bool cleared = co_await owner->m_directory->markReadable(std::move(opened));
        if (cleared && owner && owner->isShown()) owner->update();
    };
    launch(this, mark(self, message), &ChatScreenController::ignoreFailure);
}

void ChatScreenController::ignoreFailure(std::exception_ptr) {
    // Background work reports through the status line; a lost read mark or
    // heartbeat is retried by the next cycle.
}

void ChatScreenController::update() {
    // The whole state goes out each time, so fields changed before one call reach the view
    // together.
    Q_EMIT stateChanged(m_state);
}

// The flag and the timers are settled before the signal, so a slot already finds the controller
// finished. The transport stays open until dispose().
void ChatScreenController::end(std::optional<QString> notice) {
    m_ended = true;
    m_pollTimer->stop();
    m_heartbeatTimer->stop();
    Q_EMIT ended(notice);
}

QDateTime ChatScreenController::now() const {
    // All intervals are measured with this one clock, which runs in UTC, so a time zone change
    // does not shift them.
    return m_clock();
}

// If the system clock is set back behind the stored stamp, the result is negative or zero, and the
// work waits until the clock has caught up and the interval has passed.
qint64 ChatScreenController::wholeSecondsSince(const QDateTime& from, const QDateTime& to) {
    // msecsTo / 1000 truncates: 14.9 s counts as 14.
    return from.msecsTo(to) / 1000;
}

}  // namespace tarvo
