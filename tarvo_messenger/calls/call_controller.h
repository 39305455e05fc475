#pragma once

#include <QCoroFwd>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/media_engine.h"

class QTimer;

namespace tarvo {

class ApiTransport;
class DesktopHost;
class DhController;
class Ringer;

// The client side of one-to-one audio calls. The server keeps every call as
// a record and relays the signalling; this controller learns about calls by
// polling once a second, changes them with POST requests and carries the
// audio through a MediaSession. Offer and answer travel as message envelopes
// of the call's chat (sealed in a "dh" chat). The chat screen owns one while
// signed in. All work runs on the UI thread; coroutines may resume after the
// controller is gone and then do nothing.
class CallController : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kPollMs = 1000;
    // A heartbeat goes out when more whole seconds than this have passed.
    static constexpr qint64 kHeartbeatSeconds = 7;
    // Failed polls keep a call until more whole seconds than this have passed.
    static constexpr qint64 kServerLostSeconds = 35;

    struct Services {
        // Makes the media of a call.
        MediaEngine* media = nullptr;
        // A new ring player per incoming call; empty: the ring is silent.
        RingPlayerFactory ringPlayers;
        // The call toast; may be null (tests) and may go first (quit from the tray).
        QPointer<DesktopHost> host;
        // Fetches the chat list again; empty: the list is left to its own cycle.
        std::function<QCoro::Task<void>()> learnChats;
    };

    CallController(ApiTransport& transport, DhController& dh, Services services, QObject* parent = nullptr);
    ~CallController() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Starts the once-a-second poll and runs the first one.
    void startPolling();

    // One poll of the call list; never fails. Skipped while another poll,
    // start, accept or end runs, or once disposed.
    QCoro::Task<void> poll();
    // Places a call to callee in the chat; failures end in error().
    QCoro::Task<void> start(QString chatId, QString callee);
    // Accepts the current incoming call; failures end in error().
    QCoro::Task<void> accept();
    // Ends, cancels or declines the current call.
    QCoro::Task<void> end();
    // The intents of the call button and the call bar: start, accept or end
    // without waiting.
    void startCall(QString chatId, QString callee);
    void acceptCall();
    void endCall();
    // Flips the microphone.
    void toggleMute();
    // Forgets the shown error.
    void dismissError();
    // Ends the controller's life: no more polls or notifications; a current
    // call is ended toward the server. The returned task is that request
    // (awaiting it is optional); it never fails.
    QCoro::Task<void> dispose();

    // The current call record, or null.
    const nlohmann::ordered_json* call() const;
    // The records of the last successful poll (a JSON array).
    const nlohmann::ordered_json& history() const;
    // The own user id.
    QString userId() const;
    // Names this client in every call request.
    const QString& callDevice() const { return m_callDevice; }
    bool busy() const { return m_busy; }
    bool polling() const { return m_polling; }
    bool closed() const { return m_closed; }
    bool muted() const { return m_muted; }
    bool connected() const { return m_connected; }
    bool answerApplied() const { return m_answerApplied; }
    // The microphone and peer connection exist.
    bool hasMedia() const { return m_session != nullptr; }
    // The peer's audio is being played.
    bool remoteAudio() const { return m_remoteAudio; }
    // The error the call bar shows, localised where shown.
    const std::optional<LocalizedText>& error() const { return m_error; }
    // The current call rings and is addressed to the own user.
    bool incoming() const;
    // The other party of the current call; empty without one.
    QString peer() const;
    // The incoming call's chat is one this account knows (its mode is ours).
    bool knownChat() const { return m_knownChat; }

Q_SIGNALS:
    // Anything the call bar or the history shows changed. Never after dispose.
    void changed();

private:
    struct Data;

    // False when the poll's result was dropped (disposed or busy meanwhile).
    QCoro::Task<bool> pollNow();
    QCoro::Task<void> applyRecords();
    QCoro::Task<void> failCall();
    QCoro::Task<nlohmann::ordered_json> action(QString name, nlohmann::ordered_json body);
    // action() sent once more after a failure that is not the server's refusal.
    QCoro::Task<nlohmann::ordered_json> actionWithRetry(QString name, nlohmann::ordered_json body);
    QCoro::Task<void> setup();
    QCoro::Task<QString> description(SdpType type);
    void release();
    void ringing();
    void stopRinging();
    void ensureOpen() const;
    void notify();
    // Takes a server record as the current call; the shown mode is the local one.
    // Returns the reason when the chat is not one of ours.
    std::optional<LocalizedText> adopt(const nlohmann::ordered_json& record);
    // adopt, but a call in a chat this side does not know yet first has the
    // chat list fetched once: a call can arrive before the list's next cycle.
    QCoro::Task<std::optional<LocalizedText>> adoptLearning(nlohmann::ordered_json record);
    void onConnectionState(MediaConnectionState state);
    // The media cannot go on: error replaces every other state at once (the
    // session's later reports are cut off) and the call ends, after a running
    // start or accept when one runs.
    // askServer: first ask whether the call is still on (a connection that
    // breaks because the peer hung up is no failure).
    void failMedia(LocalizedText error, bool askServer = false);
    // Ends a call whose media failed while start or accept ran.
    void endAfterBusy();
    // Polls once; the call ends with error unless the server already has it over.
    QCoro::Task<void> endUnlessOver(LocalizedText error);
    void actOnPending(const std::optional<nlohmann::ordered_json>& answer);
    QString snapshot() const;
    QDateTime now() const;
    static qint64 wholeSeconds(const QDateTime& from, const QDateTime& to);
    void ignoreFailure(std::exception_ptr error);

    ApiTransport& m_transport;
    DhController& m_dh;
    Services m_services;
    QString m_callDevice;
    QTimer* m_pollTimer = nullptr;
    std::unique_ptr<Ringer> m_ringer;
    std::optional<QString> m_rungCallId;
    std::unique_ptr<MediaSession> m_session;
    std::unique_ptr<Data> m_data;
    bool m_busy = false;
    bool m_polling = false;
    bool m_closed = false;
    bool m_muted = false;
    bool m_connected = false;
    bool m_answerApplied = false;
    bool m_remoteAudio = false;
    bool m_knownChat = true;
    // The error that said the call's chat is unknown; it goes once the chat is known.
    std::optional<LocalizedText> m_unknownChatError;
    // The call for which the chat list was last fetched.
    QString m_learnedFor;
    std::optional<LocalizedText> m_error;
    bool m_mediaFailed = false;
    Clock m_clock;
    QDateTime m_lastGoodPoll;
    QDateTime m_lastHeartbeat;
};

}  // namespace tarvo
