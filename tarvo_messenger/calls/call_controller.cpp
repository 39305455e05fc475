/*
 * Runs one voice call at a time, from ringing or placing it to hanging up. Each poll fetches the
 * server's call list, takes up an incoming call or follows the current one, and then sends
 * heartbeats, reads the platform hook and rings. start(), accept() and end() hold m_busy while
 * they work; no poll begins during that time, and one already waiting drops its result. Signals
 * are sealed and opened by the DhController, while sound runs in a MediaSession made by setup()
 * and closed by release(). Coroutines can outlive the controller, so they check a QPointer after a
 * wait before touching members again.
 */
#include "tarvo_messenger/calls/call_controller.h"

#include <QCoroTask>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/async/shared_task.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/calls/call_keys.h"
#include "tarvo_messenger/calls/call_native.h"
#include "tarvo_messenger/calls/call_record.h"
#include "tarvo_messenger/calls/ringer.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace ck = call_keys;

namespace {

// 16 random bytes become an id of 32 hex digits, used both for calls and for this controller's
// device id.
constexpr qsizetype kIdBytes = 16;

// Keys for l10n::text(), not wording: m_error carries the key and its arguments.
constexpr char kServerLost[] = "s362";
constexpr char kConnectionFailed[] = "s363";
constexpr char kStartBusy[] = "s364";
constexpr char kStartFailed[] = "s365";
constexpr char kAcceptTaken[] = "s366";
constexpr char kAcceptFailed[] = "s367";
constexpr char kAnswerSealingFailed[] = "call_answer_failed";

constexpr char kNativeConfigure[] = "configure";
constexpr char kNativePending[] = "pending";
constexpr char kNativeOngoing[] = "ongoing";
constexpr char kNativeStop[] = "stop";
constexpr char kNativeSilence[] = "silence";
// Unlike the names above, this is no method of the hook but the field of its pending answer that
// actOnPending() reads.
constexpr char kNativeAction[] = "action";

QString newCallId() {
    return toHex(crypto::randomBytes(kIdBytes));
}

std::string stdText(const QString& text) {
    return toStd(text);
}

// A value outside the enum gives an empty string rather than a failure.
QString modeName(ChatMode mode) {
    switch (mode) {
        case ChatMode::Cloud:
            return QString::fromLatin1(kModeCloud);
        case ChatMode::Dh:
            return QString::fromLatin1(kModeDh);
        case ChatMode::Otp:
            return QString::fromLatin1(kModeOtp);
    }
    return {};
}

// What the platform hook answers; it has nothing to say on this desktop.
QCoro::Task<void> nativeQuietly(QString method, std::optional<ordered_json> arguments) {
    try {
        QCoro::Task<std::optional<ordered_json>> invoking = CallNative::invoke(std::move(method), std::move(arguments));
        co_await invoking;
    } catch (const std::exception&) {
        // The hook is advisory.
    }
}

// Wraps a host task so that its failure ends here; callers launch it and go on without waiting.
QCoro::Task<void> quietly(QCoro::Task<void> step) {
    try {
        co_await step;
    } catch (const std::exception&) {
        // Toasts come and go on the host's terms.
    }
}

void ignore(std::exception_ptr) {}

enum class Failure { None, Keys, Refused409, Device, Other };

// What a failed start or answer was: the keys (with their text for the
// user), the server's 409 refusal, an audio device that cannot be used (its
// text in keysText too), or anything else.
Failure failureOf(const std::exception_ptr& error, std::optional<LocalizedText>& keysText) {
    // Rethrowing is how the type behind an exception_ptr is found. keysText is written only for
    // Keys and Device, so callers may read it only for those two.
    try {
        std::rethrow_exception(error);
    } catch (const DhError& keys) {
        keysText = keys.localizedText();
        return Failure::Keys;
    } catch (const ApiException& refused) {
        // A status of 409 becomes Refused409; a 500, for example, becomes Other and gets the
        // general text.
        return refused.status() == 409 ? Failure::Refused409 : Failure::Other;
    } catch (const StateError& state) {
        // A StateError carries no device of its own, so it is recognised by comparing its text
        // with the one audioDeviceText() gives for each device. "No call media" matches neither
        // and ends as Other.
        for (const AudioDevice device : {AudioDevice::Microphone, AudioDevice::Speaker}) {
            if (state.localizedText() == audioDeviceText(device)) {
                keysText = state.localizedText();
                return Failure::Device;
            }
        }
        return Failure::Other;
    } catch (const std::exception&) {
        return Failure::Other;
    }
}

}  // namespace

// The call is empty when there is none, history is the last list fetched whole, and final is the
// closing task that repeated calls of dispose() share.
struct CallController::Data {
    std::optional<ordered_json> call;
    ordered_json history = ordered_json::array();
    SharedTask<void> final;
};

// The device id is new for each controller, so a call owned by an earlier one is not owned by this
// one. Members are initialised in their declaration order, so m_clock must be declared before
// m_lastGoodPoll, and m_services before m_ringer. A last heartbeat at the epoch makes the first
// poll with an owned call send one at once. Polling itself waits for startPolling().
CallController::CallController(ApiTransport& transport, DhController& dh, Services services, QObject* parent)
    : QObject(parent),
      m_transport(transport),
      m_dh(dh),
      m_services(std::move(services)),
      m_callDevice(newCallId()),
      m_ringer(std::make_unique<Ringer>(m_services.ringPlayers ? m_services.ringPlayers : RingPlayerFactory([] {
          // Without a factory in the services the ringer gets one that yields a null player.
          return std::unique_ptr<RingPlayer>();
      }))),
      m_data(std::make_unique<Data>()),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_lastGoodPoll(m_clock()),
      m_lastHeartbeat(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) {
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { launch(this, poll(), &CallController::ignoreFailure); });
    launch(this, nativeQuietly(QString::fromLatin1(kNativeConfigure), ordered_json(stdText(m_transport.origin()))),
           &CallController::ignoreFailure);
}

// Only the media is closed here. Telling the server takes a wait, which a destructor cannot do, so
// dispose() has to come first if the server is to hear of the end.
CallController::~CallController() {
    if (m_session) m_session->close();
}

// Does nothing when closed or already running. The last good poll is set to now so that time spent
// not polling does not count towards the server-lost limit, and the first poll runs at once
// instead of after one interval.
void CallController::startPolling() {
    if (m_closed || m_pollTimer->isActive()) return;
    m_lastGoodPoll = now();
    m_pollTimer->start();
    launch(this, poll(), &CallController::ignoreFailure);
}

// The pointer holds only until the call is dropped, which polls and actions both do, so it should
// not be kept across a wait.
const ordered_json* CallController::call() const {
    return m_data->call ? &*m_data->call : nullptr;
}

const ordered_json& CallController::history() const {
    return m_data->history;
}

QString CallController::userId() const {
    return m_dh.client().userId();
}

bool CallController::incoming() const {
    return m_data->call && call_record::incoming(*m_data->call, userId());
}

QString CallController::peer() const {
    return m_data->call ? call_record::peer(*m_data->call, userId()) : QString();
}

QDateTime CallController::now() const {
    return m_clock();
}

// With a limit of 5, for instance, 5999 ms gives 5 and is not yet over it; 6000 ms gives 6 and is.
qint64 CallController::wholeSeconds(const QDateTime& from, const QDateTime& to) {
    // Truncated toward zero, before the comparison with the limits.
    return from.msecsTo(to) / 1000;
}

void CallController::ignoreFailure(std::exception_ptr) {
    // The polls and their helpers report through error(); nothing else is left to tell.
}

// Called after waits, because dispose() may have run meanwhile. The throw takes start() and
// accept() to their common failure path, which releases the media.
void CallController::ensureOpen() const {
    if (m_closed) throw StateError("Call client closed");
}

void CallController::notify() {
    if (!m_closed) Q_EMIT changed();
}

// Turns the state a poll can change into one string; poll() compares it before and after and emits
// changed() only if it differs. A field left out of the list cannot cause a notification by its
// own change.
QString CallController::snapshot() const {
    ordered_json error = nullptr;
    // Key and arguments are joined by line feeds, so the same key with other arguments counts as a
    // change. The key s362 without arguments gives "s362" and a line feed.
    if (m_error) error = stdText(m_error->key + QLatin1Char('\n') + m_error->arguments.join(QLatin1Char('\n')));
    const ordered_json list = ordered_json::array(
        {m_data->call ? *m_data->call : ordered_json(), m_data->history, error, m_connected, m_answerApplied});
    return jsonText(list);
}

// Makes the record the current call without waiting. An unknown chat does not prevent this: the
// reason is returned and m_knownChat turns false, which keeps ringing() quiet.
std::optional<LocalizedText> CallController::adopt(const ordered_json& record) {
    ordered_json taken = record;
    // The mode shown is the one that seals this side's signals: the local
    // chat's, never what the server says. A chat we do not know gets no mode.
    m_knownChat = true;
    std::optional<LocalizedText> unknown;
    try {
        const std::optional<ChatMode> mode =
            m_dh.modeFor(call_record::text(record, ck::kChatId), call_record::peer(record, userId()));
        // A chat that is known but has no mode gives null here, the same value as an unknown chat;
        // only m_knownChat and the returned text tell the two apart.
        taken[ck::kMode] = mode ? ordered_json(stdText(modeName(*mode))) : ordered_json();
    } catch (const DhError& error) {
        m_knownChat = false;
        taken[ck::kMode] = nullptr;
        unknown = error.localizedText();
    }
    m_data->call = std::move(taken);
    return unknown;
}

// Adopts the record and, if its chat is unknown, has the chats learned once and adopts it again.
QCoro::Task<std::optional<LocalizedText>> CallController::adoptLearning(ordered_json record) {
    QPointer<CallController> self(this);
    std::optional<LocalizedText> unknown = adopt(record);
    const QString id = call_record::text(record, ck::kId);
    if (!unknown || !m_services.learnChats || m_learnedFor == id) co_return unknown;
    // Set before the wait, so a failed attempt counts too: if call A stays unknown, later polls
    // only repeat adopt() for it, and the chats are learned again only when another call's id
    // turns up.
    m_learnedFor = id;
    try {
        QCoro::Task<void> learning = m_services.learnChats();
        co_await learning;
    } catch (const std::exception&) {
        // The chat stays unknown; the regular cycle tries again.
    }
    // An action that began during the wait now owns the call, and adopting this older record would
    // overwrite its state. poll() takes ClosedError as a result to drop, not as a failure.
    if (!self || m_closed || m_busy) throw ClosedError();
    unknown = adopt(record);
    co_return unknown;
}

// Posts one action with this device's id added. The body is merged in afterwards, so a device
// field in it would win over the one set here.
QCoro::Task<ordered_json> CallController::action(QString name, ordered_json body) {
    ordered_json sent = ordered_json::object();
    sent[ck::kDevice] = stdText(m_callDevice);
    for (auto& [key, value] : body.items()) sent[key] = std::move(value);
    QCoro::Task<ordered_json> posting = m_transport.request(
        QStringLiteral("POST"), QString::fromLatin1(ck::kActionPrefix) + name, std::optional<ordered_json>(sent));
    ordered_json reply = co_await posting;
    co_return reply;
}

// Tries at most twice, and only when the first attempt brought no refusal from the server. Both
// attempts carry the same body and thus the same call id.
QCoro::Task<ordered_json> CallController::actionWithRetry(QString name, ordered_json body) {
    QPointer<CallController> self(this);
    try {
        // Name and body are copied for the first attempt, since the second still needs them.
        QCoro::Task<ordered_json> first = action(name, body);
        ordered_json reply = co_await first;
        co_return reply;
    } catch (const ApiException&) {
        throw;  // the server refused: final at once
    } catch (const std::exception&) {
        // A transport failure, a time-out, an answer too large: once more below.
    }
    // The second attempt stands after the handlers because C++ does not allow co_await inside a
    // catch block.
    if (!self) throw ClosedError();
    QCoro::Task<ordered_json> second = action(std::move(name), std::move(body));
    ordered_json reply = co_await second;
    co_return reply;
}

QCoro::Task<void> CallController::poll() {
    // m_polling keeps a timer tick from starting a second poll while a slow one still waits.
    if (m_closed || m_polling || m_busy) co_return;
    m_polling = true;
    QPointer<CallController> self(this);
    const QString before = snapshot();
    // The handlers only note what happened; the failure paths need co_await, which a handler
    // cannot contain.
    bool keysFailure = false;
    std::optional<LocalizedText> keysText;
    bool otherFailure = false;
    bool dropped = false;
    try {
        QCoro::Task<bool> polling = pollNow();
        dropped = !co_await polling;
    } catch (const ClosedError&) {
        dropped = true;
    } catch (const DhError& error) {
        keysFailure = true;
        keysText = error.localizedText();
    } catch (const std::exception&) {
        otherFailure = true;
    }
    if (!self) co_return;
    if (dropped || ((keysFailure || otherFailure) && (m_closed || m_busy))) {
        // Disposed, or a call action took over meanwhile: the poll's outcome is dropped.
        m_polling = false;
        co_return;
    }
    // A key failure ends the call at once. Any other failure ends it only when the last good list
    // is older than kServerLostSeconds, so short interruptions are ridden out. As pollNow() renews
    // that time before its heartbeat, a failing heartbeat alone does not use up the limit.
    if (keysFailure || otherFailure) {
        if (keysFailure) {
            m_error = keysText;
            co_await failCall();
            if (!self) co_return;
        } else if (m_data->call && wholeSeconds(m_lastGoodPoll, now()) > kServerLostSeconds) {
            m_error = l10n::text(kServerLost);
            co_await failCall();
            if (!self) co_return;
        }
        m_polling = false;
        notify();
        co_return;
    }
    m_polling = false;
    if (snapshot() != before) notify();
}

// One full pass: list, records, heartbeat, platform hook, ringing. It returns false when the
// result must be dropped and throws on failure. It does not look at m_polling, because
// endUnlessOver() calls it directly.
QCoro::Task<bool> CallController::pollNow() {
    QPointer<CallController> self(this);
    const QString path = QString::fromLatin1(ck::kCalls) + QLatin1Char('?') + QString::fromLatin1(ck::kDeviceQuery) +
                         QLatin1Char('=') + m_callDevice;
    QCoro::Task<ordered_json> fetching = m_transport.request(QStringLiteral("GET"), path, std::nullopt);
    const ordered_json reply = co_await fetching;
    if (!self) throw ClosedError();
    // The list may have been made before the action now running, so nothing of it is applied.
    if (m_closed || m_busy) co_return false;
    const ordered_json& list = requireArray(reply, ck::kCallList);
    // Built aside and moved in when complete, so an invalid entry leaves the previous history
    // whole.
    ordered_json history = ordered_json::array();
    for (const ordered_json& record : list) {
        if (!record.is_object()) throw FormatError("Invalid call list");
        history.push_back(record);
    }
    m_data->history = std::move(history);
    m_lastGoodPoll = now();

    QCoro::Task<void> applying = applyRecords();
    co_await applying;
    if (!self) throw ClosedError();

    if (m_data->call && call_record::owns(*m_data->call, userId(), m_callDevice) &&
        wholeSeconds(m_lastHeartbeat, now()) > kHeartbeatSeconds) {
        ordered_json body{{ck::kId, stdText(call_record::text(*m_data->call, ck::kId))}};
        QCoro::Task<ordered_json> beating = action(QString::fromLatin1(ck::kHeartbeat), std::move(body));
        co_await beating;
        if (!self) throw ClosedError();
        // Moved on only after success, so a failed heartbeat is sent again by the next poll.
        m_lastHeartbeat = now();
    }

    QCoro::Task<std::optional<ordered_json>> asking = CallNative::invoke(QString::fromLatin1(kNativePending), {});
    const std::optional<ordered_json> pending = co_await asking;
    if (!self) throw ClosedError();
    // Comes before ringing() on purpose: accepting sets m_busy as soon as it starts, and ending
    // drops the call, so a call already answered through the hook does not start to ring.
    actOnPending(pending);

    ringing();
    co_return true;
}

// Brings the current call in line with the fetched history, then looks for an incoming one if none
// is left. A current call missing from the list stays as it is.
QCoro::Task<void> CallController::applyRecords() {
    QPointer<CallController> self(this);
    const QString own = userId();
    if (m_data->call) {
        const QString id = call_record::text(*m_data->call, ck::kId);
        const ordered_json* found = nullptr;
        for (const ordered_json& record : m_data->history) {
            if (call_record::text(record, ck::kId) == id) {
                found = &record;
                break;
            }
        }
        if (found) {
            // A copy, because another pollNow() may replace the history during the waits below and
            // leave the pointer dangling.
            const ordered_json record = *found;
            const bool ringing = call_record::text(record, ck::kState) == QLatin1String(ck::kRinging);
            // A ringing call need not be owned by anyone here. Once another device accepts it, it
            // is no longer ringing and not owned by this one, so it is let go.
            if (!call_record::live(record) || (!call_record::owns(record, own, m_callDevice) && !ringing)) {
                // Finished, or taken by another device of this user: nothing to tell the server.
                release();
                m_data->call.reset();
            } else {
                QCoro::Task<std::optional<LocalizedText>> adopting = adoptLearning(record);
                const std::optional<LocalizedText> unknown = co_await adopting;
                if (!self) throw ClosedError();
                // Only the error set for the unknown chat is cleared; any other error stays until
                // it is dismissed or replaced.
                if (!unknown && m_unknownChatError && m_error == m_unknownChatError) m_error.reset();
                if (!unknown) m_unknownChatError.reset();
                const ordered_json* answer = record.contains(ck::kAnswer) ? &record.at(ck::kAnswer) : nullptr;
                // Only the caller waits for an answer. m_answerApplied keeps later polls, whose
                // record still holds the answer, from applying it to the session again.
                if (call_record::text(record, ck::kCaller) == own && answer && !answer->is_null() && !m_answerApplied &&
                    m_session) {
                    QCoro::Task<QString> opening = m_dh.decodeCall(call_record::text(record, ck::kChatId), peer(), id,
                                                                   QString::fromLatin1(ck::kAnswer), *answer);
                    const QString sdp = co_await opening;
                    if (!self) throw ClosedError();
                    // The call may have been ended while the answer was being opened, which takes
                    // the session away.
                    if (!m_session || m_closed) throw ClosedError();
                    QCoro::Task<void> applying = m_session->setRemoteDescription(SdpType::Answer, sdp);
                    co_await applying;
                    if (!self) throw ClosedError();
                    // Set after success only, so an answer that failed for a reason other than
                    // keys is tried again by the next poll.
                    m_answerApplied = true;
                }
            }
        }
    }
    // Also reached when the call was dropped just above, so one pass can end a call and take up
    // the next. The first incoming record in list order wins, and a known chat clears any earlier
    // error.
    if (!m_data->call) {
        for (const ordered_json& record : m_data->history) {
            if (call_record::incoming(record, own)) {
                // No chat of ours with the caller: shown with the reason, but it does not ring.
                QCoro::Task<std::optional<LocalizedText>> adopting = adoptLearning(record);
                m_error = co_await adopting;
                if (!self) throw ClosedError();
                m_unknownChatError = m_error;
                break;
            }
        }
    }
}

void CallController::actOnPending(const std::optional<ordered_json>& answer) {
    if (!answer || !answer->is_object() || !m_data->call) return;
    // An answer for another call, such as one already over, must not touch the current one.
    if (call_record::text(*answer, ck::kId) != call_record::text(*m_data->call, ck::kId)) return;
    const QString action = call_record::text(*answer, kNativeAction);
    if (action == QLatin1String(ck::kReject) || action == QLatin1String(ck::kEnd)) {
        // Reject and end take the same path; failCall() chooses the server's action from the
        // record.
        launch(this, end(), &CallController::ignoreFailure);
    } else if (action == QLatin1String(ck::kAccept) && incoming()) {
        launch(this, accept(), &CallController::ignoreFailure);
    }
}

// Places a call: keys are checked, media opened and the offer sealed before the server hears of
// it. m_busy is held throughout, so no poll can replace the unfinished record.
QCoro::Task<void> CallController::start(QString chatId, QString callee) {
    if (m_busy || m_data->call || m_closed) co_return;
    QPointer<CallController> self(this);
    m_busy = true;
    m_error.reset();
    ordered_json mode;
    try {
        const std::optional<ChatMode> chatMode = m_dh.modeFor(chatId, callee);
        if (chatMode) mode = stdText(modeName(*chatMode));
    } catch (const DhError& error) {
        // Nothing was placed yet: show why and stay ready for the next call.
        m_error = error.localizedText();
        m_busy = false;
        notify();
        co_return;
    } catch (const std::exception&) {
        m_error = l10n::text(kStartFailed);
        m_busy = false;
        notify();
        co_return;
    }
    const QString id = newCallId();
    m_knownChat = true;
    // A local record to show at once, in the preparing state; adopt() replaces it with the
    // server's own after the start action.
    m_data->call = ordered_json{{ck::kId, stdText(id)},
                                {ck::kChatId, stdText(chatId)},
                                {ck::kCaller, stdText(userId())},
                                {ck::kCallee, stdText(callee)},
                                {ck::kCallerDevice, stdText(m_callDevice)},
                                {ck::kState, ck::kPreparing},
                                {ck::kMode, mode}};
    notify();

    Failure failure = Failure::None;
    std::optional<LocalizedText> keysText;
    try {
        // The pipeline itself is not used. The wait serves to fail on missing keys before the
        // microphone or the server is involved.
        QCoro::Task<MessagePipeline> checking = m_dh.outgoing(callee, {}, chatId);
        co_await checking;
        if (!self) throw ClosedError();
        ensureOpen();
        QCoro::Task<void> preparing = setup();
        co_await preparing;
        if (!self) throw ClosedError();
        ensureOpen();
        QCoro::Task<QString> describing = description(SdpType::Offer);
        const QString sdp = co_await describing;
        if (!self) throw ClosedError();
        // The signal is sealed with chat, peer, call id and kind; decodeCall() is given the same
        // four on the other side.
        QCoro::Task<ordered_json> sealing = m_dh.encodeCall(chatId, callee, id, QString::fromLatin1(ck::kOffer), sdp);
        ordered_json signal = co_await sealing;
        if (!self) throw ClosedError();
        ensureOpen();
        ordered_json body{{ck::kId, stdText(id)}, {ck::kChatId, stdText(chatId)}, {ck::kSignal, std::move(signal)}};
        QCoro::Task<ordered_json> starting = actionWithRetry(QString::fromLatin1(ck::kStart), std::move(body));
        const ordered_json reply = co_await starting;
        if (!self) throw ClosedError();
        adopt(requireObject(reply, ck::kCall));
        ensureOpen();
        // No poll ran while m_busy was set, so without this the time spent starting would count as
        // silence of the server.
        m_lastGoodPoll = now();
    } catch (const std::exception&) {
        failure = failureOf(std::current_exception(), keysText);
    }
    if (!self) co_return;
    if (failure != Failure::None) {
        if (failure == Failure::Keys || failure == Failure::Device) {
            m_error = keysText;
        } else {
            m_error = l10n::text(failure == Failure::Refused409 ? kStartBusy : kStartFailed);
        }
        co_await failCall();
        if (!self) co_return;
    }
    m_busy = false;
    notify();
    endAfterBusy();
}

// Answers the incoming call. The offer is opened first, so a key failure there leaves the server's
// call untouched; the server is told next, and the answer follows as a separate action.
QCoro::Task<void> CallController::accept() {
    if (m_busy || !incoming() || m_closed) co_return;
    QPointer<CallController> self(this);
    m_busy = true;
    m_error.reset();
    notify();
    // A copy, since adopt() replaces the current record while its values are still needed.
    const ordered_json record = *m_data->call;
    const QString id = call_record::text(record, ck::kId);
    const QString chatId = call_record::text(record, ck::kChatId);
    const QString caller = peer();

    Failure failure = Failure::None;
    std::optional<LocalizedText> keysText;
    // The server moved the call on from ringing: it can no longer just ring on.
    bool accepted = false;
    try {
        const ordered_json offer = record.contains(ck::kOffer) ? record.at(ck::kOffer) : ordered_json();
        QCoro::Task<QString> opening = m_dh.decodeCall(chatId, caller, id, QString::fromLatin1(ck::kOffer), offer);
        const QString offerSdp = co_await opening;
        if (!self) throw ClosedError();
        ensureOpen();
        QCoro::Task<void> preparing = setup();
        co_await preparing;
        if (!self) throw ClosedError();
        ensureOpen();
        QCoro::Task<ordered_json> accepting =
            actionWithRetry(QString::fromLatin1(ck::kAccept), ordered_json{{ck::kId, stdText(id)}});
        const ordered_json acceptReply = co_await accepting;
        if (!self) throw ClosedError();
        adopt(requireObject(acceptReply, ck::kCall));
        accepted = true;
        ensureOpen();
        if (!m_session) throw StateError("No call media");
        // The offer has to be in the session before an answer to it can be described.
        QCoro::Task<void> applying = m_session->setRemoteDescription(SdpType::Offer, offerSdp);
        co_await applying;
        if (!self) throw ClosedError();
        ensureOpen();
        QCoro::Task<QString> describing = description(SdpType::Answer);
        const QString answerSdp = co_await describing;
        if (!self) throw ClosedError();
        QCoro::Task<ordered_json> sealing =
            m_dh.encodeCall(chatId, caller, id, QString::fromLatin1(ck::kAnswer), answerSdp);
        ordered_json signal = co_await sealing;
        if (!self) throw ClosedError();
        ensureOpen();
        ordered_json body{{ck::kId, stdText(id)}, {ck::kSignal, std::move(signal)}};
        QCoro::Task<ordered_json> answering = actionWithRetry(QString::fromLatin1(ck::kAnswerAction), std::move(body));
        const ordered_json answered = co_await answering;
        if (!self) throw ClosedError();
        adopt(requireObject(answered, ck::kCall));
        ensureOpen();
        // The answering side marks this itself, because applyRecords() sets it only for the
        // caller.
        m_answerApplied = true;
        m_lastGoodPoll = now();
    } catch (const std::exception&) {
        failure = failureOf(std::current_exception(), keysText);
    }
    if (!self) co_return;
    if (failure == Failure::Keys && !accepted) {
        // Still ringing: the user may settle the keys and accept again.
        m_error = keysText;
        // Not failCall(): the record stays and the server hears nothing. Releasing also forgets
        // which call has rung, so the next poll rings for it again.
        release();
    } else if (failure == Failure::Keys) {
        // The server already holds the call as accepted by this device, but
        // the answer could not be sealed: left alone it would stay connecting
        // without media, so it ends.
        m_error = l10n::text(kAnswerSealingFailed, {keysText ? l10n::tr(*keysText) : QString()});
        co_await failCall();
        if (!self) co_return;
    } else if (failure == Failure::Device) {
        m_error = keysText;
        co_await failCall();
        if (!self) co_return;
    } else if (failure != Failure::None) {
        m_error = l10n::text(failure == Failure::Refused409 ? kAcceptTaken : kAcceptFailed);
        co_await failCall();
        if (!self) co_return;
    }
    m_busy = false;
    notify();
    endAfterBusy();
}

// Does nothing while another action runs. A media failure during start() or accept() is therefore
// finished by endAfterBusy().
QCoro::Task<void> CallController::end() {
    if (m_busy) co_return;
    QPointer<CallController> self(this);
    m_busy = true;
    co_await failCall();
    if (!self) co_return;
    m_busy = false;
    notify();
}

// Drops the call here first and tells the server afterwards, so a slow server does not hold up the
// local state. It leaves m_error and m_busy to its callers.
QCoro::Task<void> CallController::failCall() {
    const std::optional<ordered_json> record = m_data->call;
    m_mediaFailed = false;
    release();
    m_data->call.reset();
    if (!record) co_return;
    const QString own = userId();
    // Decided from the copied record, as the current call is already gone: an incoming call is
    // rejected, any other is ended.
    const bool decline = call_record::incoming(*record, own);
    ordered_json body{{ck::kId, stdText(call_record::text(*record, ck::kId))}};
    try {
        QCoro::Task<ordered_json> telling =
            action(QString::fromLatin1(decline ? ck::kReject : ck::kEnd), std::move(body));
        co_await telling;
    } catch (const std::exception&) {
        // The server finishes an abandoned call by itself.
    }
}

// This and the next two start the coroutines for callers that do not wait for them.
void CallController::startCall(QString chatId, QString callee) {
    launch(this, start(std::move(chatId), std::move(callee)), &CallController::ignoreFailure);
}

void CallController::acceptCall() {
    launch(this, accept(), &CallController::ignoreFailure);
}

void CallController::endCall() {
    launch(this, end(), &CallController::ignoreFailure);
}

void CallController::dismissError() {
    m_error.reset();
    notify();
}

// Not a coroutine itself: the first call closes the controller and begins the final failCall(),
// and later calls get the same shared task. m_closed is set first, so changed() is not emitted
// from then on.
QCoro::Task<void> CallController::dispose() {
    if (!m_closed) {
        m_closed = true;
        m_pollTimer->stop();
        m_data->final = SharedTask<void>(failCall());
    }
    return m_data->final.get();
}

// Media.

QCoro::Task<void> CallController::setup() {
    // Silences the ringing, fetches the ICE configuration and opens the session whose
    // description() the caller asks for next.
    QPointer<CallController> self(this);
    stopRinging();
    if (!m_services.media) throw StateError("No call media");
    QCoro::Task<ordered_json> fetching = m_transport.request(QStringLiteral("GET"), QString::fromLatin1(ck::kIce), {});
    const ordered_json reply = co_await fetching;
    if (!self) throw ClosedError();
    ensureOpen();
    IceConfig config = iceConfigFromJson(reply);
    QCoro::Task<std::unique_ptr<MediaSession>> opening = m_services.media->open(std::move(config));
    std::unique_ptr<MediaSession> session = co_await opening;
    if (!self) throw ClosedError();
    ensureOpen();  // a session made after dispose closes as it goes
    if (m_session) m_session->close();
    m_session = std::move(session);
    m_remoteAudio = false;
    connect(m_session.get(), &MediaSession::connectionStateChanged, this, &CallController::onConnectionState);
    connect(m_session.get(), &MediaSession::audioDeviceFailed, this,
            [this](AudioDevice device) { failMedia(audioDeviceText(device)); });
    connect(m_session.get(), &MediaSession::remoteAudioStarted, this, [this] {
        if (m_closed) return;
        m_remoteAudio = true;
        notify();
    });
    const QString id = m_data->call ? call_record::text(*m_data->call, ck::kId) : QString();
    launch(this, nativeQuietly(QString::fromLatin1(kNativeOngoing), ordered_json{{ck::kId, stdText(id)}}), &ignore);
    // Nothing carries over from an earlier call; a leftover m_answerApplied would stop
    // applyRecords() from using the new answer.
    m_muted = false;
    m_answerApplied = false;
    m_connected = false;
}

void CallController::onConnectionState(MediaConnectionState state) {
    if (m_closed || m_mediaFailed) return;
    if (state == MediaConnectionState::Failed) {
        failMedia(l10n::text(kConnectionFailed), true);
        return;
    }
    // Every state but Connected shows as not connected, so the flag can drop and come back during
    // one call.
    m_connected = state == MediaConnectionState::Connected;
    notify();
}

// Handles the first media failure of a call; m_mediaFailed makes further reports do nothing until
// it is cleared.
void CallController::failMedia(LocalizedText error, bool askServer) {
    if (m_closed || m_mediaFailed || !m_data->call) return;
    // Nothing the session says later may show the call connected again.
    if (m_session) disconnect(m_session.get(), nullptr, this, nullptr);
    m_mediaFailed = true;
    m_connected = false;
    // A peer hanging up can break the connection before a poll has brought the news, so the server
    // is asked before any error is shown.
    if (askServer && !m_busy) {
        notify();
        launch(this, endUnlessOver(std::move(error)), &CallController::ignoreFailure);
        return;
    }
    m_error = std::move(error);
    notify();
    // While an action runs, the error and m_mediaFailed are only noted, and endAfterBusy() ends
    // the call later.
    if (!m_busy) launch(this, end(), &CallController::ignoreFailure);
}

QCoro::Task<void> CallController::endUnlessOver(LocalizedText error) {
    QPointer<CallController> self(this);
    bool over = false;
    try {
        QCoro::Task<bool> polling = pollNow();
        const bool applied = co_await polling;
        if (!self) co_return;
        // Over only if the list was applied and left no call. A dropped or failed poll proves
        // nothing, so the error is then shown and the call ended.
        over = applied && !m_data->call;
    } catch (const std::exception&) {
        if (!self) co_return;
    }
    if (over) {
        // The peer hung up; the poll has let the call go without a word.
        m_mediaFailed = false;
        notify();
        co_return;
    }
    m_error = std::move(error);
    notify();
    co_await end();
}

// The last step of start() and accept(), after m_busy is cleared, since end() returns at once
// while it is set. It acts on a media failure noted during the action.
void CallController::endAfterBusy() {
    if (!m_mediaFailed || m_closed) return;
    if (!m_data->call) {
        m_mediaFailed = false;
        return;
    }
    launch(this, end(), &CallController::ignoreFailure);
}

QCoro::Task<QString> CallController::description(SdpType type) {
    if (!m_session) throw StateError("No call media");
    return m_session->description(type);
}

void CallController::release() {
    stopRinging();
    // The session is taken out of the member and disconnected before it closes, so state changes
    // it reports while closing do not come back as a media failure. The call record stays;
    // dropping it is up to the caller.
    if (std::unique_ptr<MediaSession> session = std::move(m_session)) {
        disconnect(session.get(), nullptr, this, nullptr);
        session->close();
    }
    m_remoteAudio = false;
    launch(this, nativeQuietly(QString::fromLatin1(kNativeStop), std::nullopt), &ignore);
    m_connected = false;
    m_answerApplied = false;
}

// The flag flips even without a session, but setup() starts each new one unmuted.
void CallController::toggleMute() {
    m_muted = !m_muted;
    if (m_session) m_session->setMuted(m_muted);
    notify();
}

void CallController::ringing() {
    if (!incoming()) {
        stopRinging();
        return;
    }
    const QString id = call_record::text(*m_data->call, ck::kId);
    // A call rings once, not while it is being accepted, and never for a chat we do not know.
    if (m_busy || m_rungCallId == id || !m_knownChat) return;
    // Must come before the id is stored, because stopRinging() resets it.
    stopRinging();
    m_rungCallId = id;
    if (m_services.host) launch(this, quietly(m_services.host->incomingCall(peer())), &ignore);
    m_ringer->start();
}

// Stops the host's notice, the ringer and the platform's sound. It also forgets the id of the rung
// call, so one that is still incoming can ring again at the next poll.
void CallController::stopRinging() {
    if (m_services.host) launch(this, quietly(m_services.host->dismissCall()), &ignore);
    m_rungCallId.reset();
    m_ringer->stop();
    launch(this, nativeQuietly(QString::fromLatin1(kNativeSilence), std::nullopt), &ignore);
}

}  // namespace tarvo
