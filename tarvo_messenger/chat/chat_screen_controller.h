#pragma once

#include <QCoroFwd>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/async/single_flight.h"
#include "message_pipeline/encoding/text_map.h"
#include "tarvo_messenger/chat/chat_pages.h"
#include "tarvo_messenger/chat/chat_screen_state.h"
#include "tarvo_messenger/composer/composer_controller.h"

class QTimer;
class QUrl;

namespace tarvo {

class AudioPlayer;
class AudioRecorder;
class CallController;
class DesktopHost;
class DeviceIdentity;
class DeviceMonitor;
class DirectoryController;
class LocalDrafts;
class MediaEngine;
class Notifications;
class RingPlayer;
class SecureStore;
class ServerPreferences;
class SessionStore;
struct SignedInAccount;

// What the chat screen uses of the program around it. Every pointer must
// outlive the screen; each may be null in tests.
struct ChatScreenServices {
    // Where the login is saved; null: defaultSessionStore over secureStore.
    SessionStore* sessions = nullptr;
    SecureStore* secureStore = nullptr;
    // Null: no device heartbeat.
    DeviceIdentity* device = nullptr;
    DesktopHost* host = nullptr;
    // The presentation's title for the client context; none without one.
    std::optional<QString> presentationTitle;
    // Opens a web page (the preset bot's legal links); empty: links do nothing.
    std::function<void(const QUrl&)> openUrl;
    // The platform's rule for the composer's send key; empty: no key sends.
    SendKeyRule sendKey;
    // Makes the speaker of one voice note, owned by parent; empty: no
    // speaker (playing fails).
    std::function<AudioPlayer*(QObject* parent)> audioPlayer;
    // Makes the microphone of one voice recording; empty: no microphone
    // (recording fails).
    std::function<std::unique_ptr<AudioRecorder>()> audioRecorder;
    // The screens of other parts that the chat actions open.
    ChatScreenPages pages;
    // The media of calls; null: calls cannot be placed or accepted.
    MediaEngine* media = nullptr;
    // A ring player per incoming call; empty: calls ring silently.
    std::function<std::unique_ptr<RingPlayer>()> ringPlayers;
    // Starts, in the background, what the media above need, once the screen
    // starts, so that the first ring does not wait for it; empty: nothing.
    std::function<void()> prepareMedia;
};

// The signed-in account's screen: owns the account and its per-account
// controllers, runs the two-second main loop, the heartbeat and the deep-link
// pick-up, and ends with ended() (sign-out, expired login). All work runs on
// the UI thread; coroutines may resume after the controller is gone.
class ChatScreenController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    // Offers the edition's preset bot once; an empty function skips the step.
    using PresetBotOffer = std::function<QCoro::Task<void>()>;
    // Saves the drafts; never fails (the composer's drafts fill it in).
    using DraftsSaver = std::function<QCoro::Task<void>()>;
    // Forgets the draft and reply quote of a conversation key and saves; never fails.
    using DraftsForgetter = std::function<QCoro::Task<void>(QString key)>;

    static constexpr int kPollMs = 2000;
    static constexpr int kHeartbeatMs = 30000;
    static constexpr qint64 kContactsSeconds = 15;
    static constexpr qint64 kRegistrationMinutes = 15;
    static constexpr qint64 kPresetSeconds = 30;

    ChatScreenController(std::shared_ptr<SignedInAccount> account, ChatScreenServices services,
                         QObject* parent = nullptr);
    // Runs dispose() when nobody did.
    ~ChatScreenController() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The time by the injected clock.
    QDateTime now() const;
    void setPresetBotOffer(PresetBotOffer offer) { m_presetOffer = std::move(offer); }
    void setDraftsSaver(DraftsSaver saver) { m_saveDrafts = std::move(saver); }
    void setDraftsForgetter(DraftsForgetter forget) { m_forgetDrafts = std::move(forget); }
    // Empties the stored drafts for good (account deletion); without one the
    // controller stores an empty map itself.
    void setDraftsWiper(DraftsSaver wipe) { m_wipeDrafts = std::move(wipe); }
    // Ends the drafts' work as the screen goes (a running preparation is
    // cancelled, timers stop) and starts their last save; never fails.
    // Without one, dispose only saves.
    void setDraftsCloser(DraftsSaver close) { m_closeDrafts = std::move(close); }

    // Starts the timers, the first heartbeat and the first refresh; once.
    void start();
    // Ends everything in order without waiting; the storage closes after the
    // final drafts save. Idempotent.
    void dispose();

    const ChatScreenState& state() const { return m_state; }
    SignedInAccount& account() const { return *m_account; }
    const std::optional<QString>& presentationTitle() const { return m_services.presentationTitle; }
    DirectoryController& directory() const { return *m_directory; }
    // Null without a secure store.
    LocalDrafts* localDrafts() const { return m_localDrafts.get(); }
    // False once the screen is being torn down or has ended.
    bool isShown() const { return !m_disposed && !m_ended; }
    bool hasDesktopHost() const;
    // Null without a desktop host.
    Notifications* notifications() const { return m_notifications.get(); }
    CallController& calls() const { return *m_calls; }
    const SendKeyRule& sendKey() const { return m_services.sendKey; }
    const ChatScreenPages& pages() const { return m_services.pages; }
    // Entries of sentAt: client message id → local send time.
    QHash<QString, QDateTime>& sentAt() { return m_sentAt; }

    // The account document as the views see it: empty while the list is
    // shown, else a deep copy taken at most once per client revision.
    std::shared_ptr<const nlohmann::ordered_json> renderState();

    // The running refresh cycle, or a new one; every caller shares it.
    QCoro::Task<void> refresh();
    // One cycle as the timer would start it; for tests and the sync button.
    QCoro::Task<void> refreshOnce() { return refresh(); }
    // The device heartbeat; active defaults to foreground and not leaving.
    // Never fails.
    QCoro::Task<void> reportDevice(std::optional<bool> active = std::nullopt);
    // Signs out; on failure the screen stays with notice "s051" or "s052".
    QCoro::Task<void> logout();
    // Ends the screen after a 401; nothing while already leaving.
    QCoro::Task<void> expiredSession();

    // Intents of the frame and its panes.
    void signOut();
    void sync();
    // The user's retry of the outbox (a bubble's retry, the banner, the sync
    // action): also sends again a message the server refused for good.
    void retrySend();
    void showList();
    // Tells the screen to draw its state again (after a change it does not watch).
    void rebuild() { update(); }
    // The status line shows key (a localisation key without arguments) until
    // the next refresh writes its own.
    void showStatus(const QString& key);
    // The drafts' error line; none hides it.
    void setDraftError(const std::optional<LocalizedText>& error);
    // Shows the chat of key (the conversation pane does the rest); nothing
    // while a chat is being deleted.
    void openChat(QString key, std::optional<qint64> sequence = std::nullopt);
    // Opens the first channel after the one of key in list order (from the
    // top again) that has unread messages; nothing when there is none.
    void openNextUnreadChannel(const QString& key);
    // Neither a send nor a deletion runs, so a chat deletion may be asked for.
    bool canDeleteChat() const { return !m_state.sending && !m_state.deleting; }
    // Deletes the chat of key after the user confirmed it; failures end in
    // notice "s070". Nothing when canDeleteChat() is false.
    QCoro::Task<void> deleteChat(QString key);
    // Deletes the contact after the user confirmed it; failures end in notice "s063".
    QCoro::Task<void> deleteContact(QString peerId);
    // The open timeline's position: loaded at its end, and the highest read sequence.
    void setReadPosition(bool atBottom, qint64 readSequence);
    // The application's lifecycle state changed; nothing once the screen is gone.
    void applicationStateChanged();
    // A message toast was tapped.
    void wake(bool showList);
    // Takes the host's pending deep link and hands it on with actionLinkTaken;
    // none is taken while a link is handled or the screen is left.
    void checkActionIntent();

    // An action link may start: none is handled, no send runs, the screen stays.
    bool canTakeAction() const { return !m_state.actionBusy && !m_state.sending && !m_state.leaving && isShown(); }
    void setActionBusy(bool busy);
    // The composer's send is running (links are dropped, chats not deleted).
    void setSending(bool sending);
    // The full settings screen closed with result: none changes nothing;
    // kAccountDeletionPending wipes the drafts, ends a running call and ends
    // the screen with notice "safety_delete_pending"; any other text is a new
    // server address, saved before the call ends and the screen ends with
    // notice "s050" (notice "s049" and still signed in when it cannot be
    // saved). Nothing while leaving.
    QCoro::Task<void> settingsClosed(std::optional<QString> result);
    // A community's info screen closed: back to the list when the user left
    // it (or it was deleted), then a refresh.
    QCoro::Task<void> communityInfoClosed(QString key);
    // Ends the running call, if any; the call controller's failures pass.
    QCoro::Task<void> endCall();

Q_SIGNALS:
    void stateChanged(const ChatScreenState& state);
    // A chat was opened (also the one already open): its pane starts afresh,
    // at sequence when given.
    void chatOpened(const QString& key, std::optional<qint64> sequence);
    // The open chat was deleted; its pane and composer go.
    void chatClosed();
    // The screen is done: show the sign-in screen with notice (a localisation key).
    void ended(const std::optional<QString>& notice);
    // A short notice at the bottom of the window (a localisation key).
    void noticeShown(const QString& key);
    // New messages while the window has the focus: the text and the key of the last one's chat.
    void incomingNotice(const QString& text, const QString& key);
    // A deep link from the desktop host, for the chat actions.
    void actionLinkTaken(const QString& link);

private:
    QCoro::Task<void> runCycle();
    QCoro::Task<void> ensurePreset();
    QCoro::Task<void> endAfterUnauthorized();
    QCoro::Task<void> accountDeletionPending();
    QCoro::Task<void> changeServer(QString address);
    void onMessageOpened(const nlohmann::ordered_json& message);
    void focusChanged();
    void ignoreFailure(std::exception_ptr error);
    void update();
    void end(std::optional<QString> notice);
    static qint64 wholeSecondsSince(const QDateTime& from, const QDateTime& to);

    std::shared_ptr<SignedInAccount> m_account;
    ChatScreenServices m_services;
    // The host may go first when the program quits from the tray.
    QPointer<DesktopHost> m_host;
    std::unique_ptr<SessionStore> m_ownSessions;
    // Null without a secure store.
    std::unique_ptr<ServerPreferences> m_serverPreferences;
    std::unique_ptr<DirectoryController> m_directory;
    std::unique_ptr<LocalDrafts> m_localDrafts;
    std::unique_ptr<DeviceMonitor> m_deviceMonitor;
    std::unique_ptr<Notifications> m_notifications;
    std::unique_ptr<CallController> m_calls;
    QTimer* m_pollTimer = nullptr;
    QTimer* m_heartbeatTimer = nullptr;
    Clock m_clock;
    PresetBotOffer m_presetOffer;
    DraftsSaver m_saveDrafts;
    DraftsForgetter m_forgetDrafts;
    DraftsSaver m_wipeDrafts;
    DraftsSaver m_closeDrafts;

    ChatScreenState m_state;
    SingleFlight<void> m_refreshInFlight;
    std::optional<TextMap> m_clientContext;
    QDateTime m_contactsAt;
    QDateTime m_notificationsRegisteredAt;
    QDateTime m_presetAt;
    QHash<QString, QDateTime> m_sentAt;
    // The client message id of the outbox's first entry after the server
    // refused it for good: the loop stops sending it until the user retries.
    std::optional<QString> m_refusedSend;
    bool m_atBottom = false;
    qint64 m_readSequence = 0;
    qint64 m_renderVersion = -1;
    std::shared_ptr<const nlohmann::ordered_json> m_renderCache;
    bool m_started = false;
    bool m_disposed = false;
    bool m_ended = false;
};

}  // namespace tarvo
