#include "tarvo_messenger/calls/webrtc_media_engine.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoroTimer>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "message_pipeline/async/background.h"
#include "message_pipeline/async/completion.h"
#include "message_pipeline/attachments/call_payload.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/callback_gate.h"
#include "tarvo_messenger/calls/webrtc_ice_settings.h"

namespace tarvo {

namespace {

using namespace std::chrono_literals;

constexpr auto kGatheringStep = 100ms;
constexpr auto kGatheringLimit = 12s;
constexpr int kOpusPayloadType = 111;
// webrtcdsp works on 10 ms frames of 16-bit PCM; Opus runs at 48 kHz.
constexpr char kPcmCaps[] = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";
constexpr char kRtpCaps[] = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111";

std::atomic<int> probeCounter{0};

template <typename T>
struct GstUnref {
    void operator()(T* object) const {
        if (object != nullptr) gst_object_unref(object);
    }
};
using ElementRef = std::unique_ptr<GstElement, GstUnref<GstElement>>;

struct PromiseUnref {
    void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
using PromiseRef = std::unique_ptr<GstPromise, PromiseUnref>;

struct DescriptionFree {
    void operator()(GstWebRTCSessionDescription* description) const {
        gst_webrtc_session_description_free(description);
    }
};
using DescriptionRef = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

// Initialises GStreamer and checks the elements a call needs, once per
// process. The first run loads the plug-in registry, which takes seconds when
// it has to be rebuilt (after an install or an update): never on the UI thread.
void prepareGStreamer() {
    static std::once_flag once;
    static bool ready = false;
    static QString missing;
    std::call_once(once, [] {
        GError* error = nullptr;
        ready = gst_init_check(nullptr, nullptr, &error);
        if (error != nullptr) g_error_free(error);
        if (!ready) return;
        // Its log would carry descriptions and ICE credentials: off, whatever
        // the environment asks.
        gst_debug_set_active(FALSE);
        gst_debug_set_default_threshold(GST_LEVEL_NONE);
        gst_debug_remove_log_function(gst_debug_log_default);
        // Checked once here, so that a missing plug-in fails the call at its
        // start rather than half-way (the remote track's chain is built on a
        // streaming thread).
        for (const char* factory : {"webrtcbin", "webrtcdsp", "webrtcechoprobe", "opusenc", "opusdec", "rtpopuspay",
                                    "rtpopusdepay", "nicesrc", "dtlssrtpenc", "srtpenc", "queue", "audioconvert",
                                    "audioresample", "capsfilter", "volume", "fakesink"}) {
            GstElementFactory* found = gst_element_factory_find(factory);
            if (found == nullptr) {
                missing = QLatin1StringView(factory);
                return;
            }
            gst_object_unref(found);
        }
    });
    if (!ready) throw StateError("GStreamer unavailable");
    if (!missing.isEmpty()) throw StateError(QStringLiteral("Missing media element ") + missing);
}

GstElement* makeElement(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr) throw StateError(QStringLiteral("Missing media element ") + QLatin1StringView(factory));
    return element;
}

GstElement* makeCapsFilter(const char* caps) {
    GstElement* filter = makeElement("capsfilter");
    GstCaps* parsed = gst_caps_from_string(caps);
    g_object_set(filter, "caps", parsed, nullptr);
    gst_caps_unref(parsed);
    return filter;
}

MediaConnectionState stateFrom(GstWebRTCPeerConnectionState state) {
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
            return MediaConnectionState::New;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return MediaConnectionState::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return MediaConnectionState::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            return MediaConnectionState::Disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            return MediaConnectionState::Failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return MediaConnectionState::Closed;
    }
    return MediaConnectionState::Failed;
}

// One promise of webrtcbin, answered on one of its threads and seen on ours.
struct PendingPromise {
    Completion done;
    bool closed = false;
};

class WebRtcMediaSession;

// What the GStreamer-thread handlers may touch: their own references and the
// gate; never the session itself except through the gate.
struct StreamingContext {
    std::shared_ptr<CallbackGate> gate;
    WebRtcMediaSession* session = nullptr;  // used only in callbacks the gate lets through
    GstElement* pipeline = nullptr;         // own reference
    GstElement* webrtc = nullptr;           // own reference
    GstElement* probe = nullptr;            // own reference; added to the pipeline with the first remote track
    GstElement* speaker = nullptr;          // own reference; likewise
    GstElement* microphone = nullptr;       // own reference
    std::mutex mutex;
    bool remoteLinked = false;

    ~StreamingContext() {
        for (GstElement* element : {pipeline, webrtc, probe, speaker, microphone}) {
            if (element != nullptr) gst_object_unref(element);
        }
    }
};

void deleteContext(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<StreamingContext>*>(data);
}

class WebRtcMediaSession : public MediaSession {
public:
    WebRtcMediaSession() = default;
    ~WebRtcMediaSession() override { close(); }

    // Builds the pipeline; throws when an element is missing or the devices
    // cannot start.
    void build(const WebRtcAudioDevices& devices, const IceConfig& config);

    QCoro::Task<QString> description(SdpType type) override;
    QCoro::Task<void> setRemoteDescription(SdpType type, QString sdp) override;
    void setMuted(bool muted) override;
    void close() override;

    void emitState(MediaConnectionState state) { Q_EMIT connectionStateChanged(state); }
    void emitDeviceFailed(AudioDevice device) { Q_EMIT audioDeviceFailed(device); }
    void emitRemoteAudio() { Q_EMIT remoteAudioStarted(); }

private:
    // Sends one action to webrtcbin with a promise and waits for its answer on
    // our thread. Throws ClosedError when the session closes meanwhile.
    QCoro::Task<PromiseRef> request(const char* signal, GstWebRTCSessionDescription* description);

    std::shared_ptr<StreamingContext> m_context;
    std::shared_ptr<CallbackGate> m_gate;
    GstElement* m_volume = nullptr;  // owned by the pipeline
    std::vector<std::shared_ptr<PendingPromise>> m_pending;
    std::vector<gulong> m_handlers;
    bool m_closed = false;
};

void onPromiseChanged(GstPromise*, gpointer data) {
    auto& [gate, pending] =
        *static_cast<std::pair<std::shared_ptr<CallbackGate>, std::shared_ptr<PendingPromise>>*>(data);
    gate->post([pending = pending] { pending->done.complete(); });
}

void deletePromiseData(gpointer data) {
    delete static_cast<std::pair<std::shared_ptr<CallbackGate>, std::shared_ptr<PendingPromise>>*>(data);
}

void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto context = *static_cast<std::shared_ptr<StreamingContext>*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    WebRtcMediaSession* session = context->session;
    context->gate->post([session, mapped = stateFrom(state)] { session->emitState(mapped); });
}

// Plays the first remote audio track; any further one is drained so that its
// data never meets an unlinked pad. Linked here, on the streaming thread,
// because the track's first packets follow at once.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto context = *static_cast<std::shared_ptr<StreamingContext>*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    std::lock_guard lock(context->mutex);
    GstBin* bin = GST_BIN(context->pipeline);
    std::vector<GstElement*> chain;
    if (context->remoteLinked) {
        GstElement* drain = gst_element_factory_make("fakesink", nullptr);
        if (drain == nullptr) return;
        g_object_set(drain, "async", FALSE, "sync", FALSE, nullptr);
        chain = {drain};
    } else {
        const char* factories[] = {"queue", "rtpopusdepay", "opusdec", "audioconvert", "audioresample"};
        for (const char* factory : factories) {
            GstElement* element = gst_element_factory_make(factory, nullptr);
            if (element == nullptr) {
                for (GstElement* made : chain) gst_object_unref(made);
                return;
            }
            chain.push_back(element);
        }
        GstCaps* caps = gst_caps_from_string(kPcmCaps);
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        chain.push_back(filter);
        chain.push_back(context->probe);  // the bin takes a reference of its own
        chain.push_back(gst_element_factory_make("audioconvert", nullptr));
        chain.push_back(gst_element_factory_make("audioresample", nullptr));
        chain.push_back(context->speaker);
        context->remoteLinked = true;
    }
    for (GstElement* element : chain) gst_bin_add(bin, element);
    for (size_t i = 1; i < chain.size(); ++i) gst_element_link(chain[i - 1], chain[i]);
    for (GstElement* element : chain) gst_element_sync_state_with_parent(element);
    GstPad* sink = gst_element_get_static_pad(chain.front(), "sink");
    const bool linked = gst_pad_link(pad, sink) == GST_PAD_LINK_OK;
    gst_object_unref(sink);
    if (linked && chain.size() > 1) {
        WebRtcMediaSession* session = context->session;
        context->gate->post([session] { session->emitRemoteAudio(); });
    }
}

// Whether object is element or lies inside it (a device bin's chosen child).
bool within(GstObject* object, GstElement* element) {
    return element != nullptr && object != nullptr && gst_object_has_as_ancestor(object, GST_OBJECT(element));
}

// Errors of the pipeline fail the call: those of the microphone or the
// speaker as that device's failure (the user is told which), any other (a
// broken stream) as the connection's. Every message is dropped here so none
// piles up on the bus.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        auto context = *static_cast<std::shared_ptr<StreamingContext>*>(data);
        WebRtcMediaSession* session = context->session;
        GstObject* source = GST_MESSAGE_SRC(message);
        if (within(source, context->microphone)) {
            context->gate->post([session] { session->emitDeviceFailed(AudioDevice::Microphone); });
        } else if (within(source, context->speaker)) {
            context->gate->post([session] { session->emitDeviceFailed(AudioDevice::Speaker); });
        } else {
            context->gate->post([session] { session->emitState(MediaConnectionState::Failed); });
        }
    }
    return GST_BUS_DROP;
}

void deleteBusContext(gpointer data) {
    delete static_cast<std::shared_ptr<StreamingContext>*>(data);
}

void WebRtcMediaSession::build(const WebRtcAudioDevices& devices, const IceConfig& config) {
    m_gate = CallbackGate::create(this);
    m_context = std::make_shared<StreamingContext>();
    m_context->gate = m_gate;
    m_context->session = this;

    GstElement* pipeline = gst_pipeline_new(nullptr);
    m_context->pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));

    GstElement* webrtc = makeElement("webrtcbin");
    m_context->webrtc = GST_ELEMENT(gst_object_ref(webrtc));
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    const WebRtcIceSettings ice = webrtcIceSettings(config);
    if (!ice.stunServer.isEmpty()) g_object_set(webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    gst_util_set_object_arg(G_OBJECT(webrtc), "ice-transport-policy", ice.relayOnly ? "relay" : "all");
    for (const SecretBytes& turn : ice.turnServers) {
        std::string uri(reinterpret_cast<const char*>(turn.data()), static_cast<size_t>(turn.size()));
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &added);
        wipe(uri);
    }

    // The echo probe must exist, by name, before webrtcdsp starts; it joins
    // the pipeline with the remote track.
    const std::string probeName = "tarvo-echo-probe-" + std::to_string(++probeCounter);
    GstElement* probe = makeElement("webrtcechoprobe");
    gst_object_set_name(GST_OBJECT(probe), probeName.c_str());
    m_context->probe = GST_ELEMENT(gst_object_ref_sink(probe));
    auto* speaker = static_cast<GstElement*>(devices.speaker());
    if (speaker == nullptr) throw StateError(audioDeviceText(AudioDevice::Speaker));
    m_context->speaker = GST_ELEMENT(gst_object_ref_sink(speaker));

    auto* microphone = static_cast<GstElement*>(devices.microphone());
    if (microphone == nullptr) throw StateError(audioDeviceText(AudioDevice::Microphone));
    m_context->microphone = GST_ELEMENT(gst_object_ref_sink(microphone));
    GstElement* dsp = makeElement("webrtcdsp");
    g_object_set(dsp, "probe", probeName.c_str(), "echo-cancel", TRUE, "noise-suppression", TRUE, "gain-control", TRUE,
                 nullptr);
    m_volume = makeElement("volume");
    GstElement* send[] = {microphone,
                          makeElement("audioconvert"),
                          makeElement("audioresample"),
                          makeCapsFilter(kPcmCaps),
                          dsp,
                          m_volume,
                          makeElement("audioconvert"),
                          makeElement("opusenc"),
                          makeElement("rtpopuspay"),
                          makeCapsFilter(kRtpCaps),
                          makeElement("queue")};
    g_object_set(send[8], "pt", kOpusPayloadType, nullptr);
    for (GstElement* element : send) gst_bin_add(GST_BIN(pipeline), element);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    for (size_t i = 1; i < std::size(send); ++i) {
        if (!gst_element_link(send[i - 1], send[i])) throw StateError("Media pipeline not linked");
    }
    if (!gst_element_link(send[std::size(send) - 1], webrtc)) throw StateError("Media pipeline not linked");

    m_handlers.push_back(g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState),
                                               new std::shared_ptr<StreamingContext>(m_context), deleteContext,
                                               GConnectFlags(0)));
    m_handlers.push_back(g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(onPadAdded),
                                               new std::shared_ptr<StreamingContext>(m_context), deleteContext,
                                               GConnectFlags(0)));
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, onBusMessage, new std::shared_ptr<StreamingContext>(m_context), deleteBusContext);
    gst_object_unref(bus);

    // Only the sending half plays before a remote track arrives: a refusal
    // to start is the microphone's.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        throw StateError(audioDeviceText(AudioDevice::Microphone));
    }
}

QCoro::Task<PromiseRef> WebRtcMediaSession::request(const char* signal, GstWebRTCSessionDescription* description) {
    if (m_closed) throw ClosedError();
    QPointer<WebRtcMediaSession> self(this);
    auto pending = std::make_shared<PendingPromise>();
    m_pending.push_back(pending);
    PromiseRef promise(gst_promise_new_with_change_func(
        onPromiseChanged,
        new std::pair<std::shared_ptr<CallbackGate>, std::shared_ptr<PendingPromise>>(m_gate, pending),
        deletePromiseData));
    if (description != nullptr) {
        g_signal_emit_by_name(m_context->webrtc, signal, description, promise.get());
    } else {
        g_signal_emit_by_name(m_context->webrtc, signal, nullptr, promise.get());
    }
    const Completion done = pending->done;
    co_await done.wait();
    if (!self || pending->closed) throw ClosedError();
    std::erase(m_pending, pending);
    co_return promise;
}

QCoro::Task<QString> WebRtcMediaSession::description(SdpType type) {
    QPointer<WebRtcMediaSession> self(this);
    const bool offer = type == SdpType::Offer;
    PromiseRef created = co_await request(offer ? "create-offer" : "create-answer", nullptr);
    if (!self) throw ClosedError();
    const GstStructure* reply = gst_promise_get_reply(created.get());
    GstWebRTCSessionDescription* made = nullptr;
    if (gst_promise_wait(created.get()) != GST_PROMISE_RESULT_REPLIED || reply == nullptr ||
        !gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made, nullptr) ||
        made == nullptr) {
        throw StateError("Description not created");
    }
    DescriptionRef local(made);
    PromiseRef set = co_await request("set-local-description", local.get());
    if (!self) throw ClosedError();
    if (const GstStructure* error = gst_promise_get_reply(set.get());
        error != nullptr && gst_structure_has_field(error, "error")) {
        throw StateError("Local description refused");
    }

    const auto deadline = std::chrono::steady_clock::now() + kGatheringLimit;
    while (true) {
        GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(m_context->webrtc, "ice-gathering-state", &gathering, nullptr);
        if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        co_await QCoro::sleepFor(kGatheringStep);
        if (!self || m_closed) throw ClosedError();
    }

    GstWebRTCSessionDescription* current = nullptr;
    g_object_get(m_context->webrtc, "local-description", &current, nullptr);
    DescriptionRef gathered(current);
    QString sdp;
    if (gathered != nullptr && gathered->sdp != nullptr) {
        gchar* text = gst_sdp_message_as_text(gathered->sdp);
        sdp = QString::fromUtf8(text);
        g_free(text);
    }
    if (!sdp.contains(QLatin1StringView("a=candidate:"))) throw StateError("No ICE candidates");
    co_return sdp;
}

QCoro::Task<void> WebRtcMediaSession::setRemoteDescription(SdpType type, QString sdp) {
    // The key controller checks this too; the media refuse anything but one
    // audio section with a DTLS fingerprint whoever hands it in.
    if (!call_payload::isAcceptableSdp(sdp)) throw FormatError("Invalid SDP");
    QPointer<WebRtcMediaSession> self(this);
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), static_cast<guint>(text.size()),
                                     message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        throw FormatError("Invalid SDP");
    }
    DescriptionRef remote(gst_webrtc_session_description_new(
        type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message));
    PromiseRef set = co_await request("set-remote-description", remote.get());
    if (!self) throw ClosedError();
    if (const GstStructure* error = gst_promise_get_reply(set.get());
        error != nullptr && gst_structure_has_field(error, "error")) {
        throw StateError("Remote description refused");
    }
}

void WebRtcMediaSession::setMuted(bool muted) {
    if (m_volume != nullptr && !m_closed) g_object_set(m_volume, "mute", muted ? TRUE : FALSE, nullptr);
}

void WebRtcMediaSession::close() {
    if (m_closed) return;
    m_closed = true;
    // First the gate, so that nothing the threads still post reaches us.
    if (m_gate) m_gate->close();
    for (const auto& pending : m_pending) {
        pending->closed = true;
        pending->done.complete();
    }
    m_pending.clear();
    if (!m_context) return;
    for (gulong handler : m_handlers) g_signal_handler_disconnect(m_context->webrtc, handler);
    m_handlers.clear();
    if (m_context->pipeline != nullptr) {
        gst_element_set_state(m_context->pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_context->pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    m_volume = nullptr;
    m_context.reset();
}

}  // namespace

WebRtcAudioDevices systemAudioDevices() {
    return {[]() -> void* { return gst_element_factory_make("autoaudiosrc", nullptr); },
            []() -> void* { return gst_element_factory_make("autoaudiosink", nullptr); }};
}

QCoro::Task<void> prepareWebRtcMedia() {
    std::function<void()> prepare = [] { prepareGStreamer(); };
    QCoro::Task<void> preparing = runOnWorker<void>(std::move(prepare));
    co_await std::move(preparing);
}

WebRtcMediaEngine::WebRtcMediaEngine(WebRtcAudioDevices devices) : m_devices(std::move(devices)) {}

QCoro::Task<std::unique_ptr<MediaSession>> WebRtcMediaEngine::open(IceConfig config) {
    // The devices are taken first: the engine may go while GStreamer starts.
    WebRtcAudioDevices devices = m_devices;
    QCoro::Task<void> preparing = prepareWebRtcMedia();
    co_await std::move(preparing);
    auto session = std::make_unique<WebRtcMediaSession>();
    session->build(devices, config);
    co_return session;
}

}  // namespace tarvo
