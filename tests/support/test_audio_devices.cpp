/*
 * Makes the GStreamer elements that stand in for a microphone and a speaker. The fake speaker
 * reports its buffers through the handoff signal, and onHandoff adds them to the shared counter.
 */
#include "tests/support/test_audio_devices.h"

#include <gst/gst.h>

namespace tarvo::test {

namespace {

// Tells whether a sample passes the limit; a pad without caps, another format than S16LE or an
// unmappable buffer counts as not loud.
bool isLoud(GstBuffer* buffer, GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) return false;
    const gchar* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    const bool s16 = format != nullptr && g_str_equal(format, "S16LE");
    gst_caps_unref(caps);
    GstMapInfo map;
    if (!s16 || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
    bool loud = false;
    for (gsize i = 0; i + 1 < map.size && !loud; i += 2) {
        // Low byte first: 0xCD 0x0C is 0x0CCD = 3277, just over the limit.
        const auto sample = static_cast<qint16>(map.data[i] | (map.data[i + 1] << 8));
        loud = sample > 3276 || sample < -3276;
    }
    gst_buffer_unmap(buffer, &map);
    return loud;
}

void onHandoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data) {
    SpeakerCounter& counter = **static_cast<std::shared_ptr<SpeakerCounter>*>(data);
    ++counter.buffers;
    if (isLoud(buffer, pad)) ++counter.loudBuffers;
}

void deleteCounter(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<SpeakerCounter>*>(data);
}

}  // namespace

WebRtcAudioDevices toneDevices(double pitch, std::shared_ptr<SpeakerCounter> speaker) {
    return {[pitch]() -> void* {
                GstElement* source = gst_element_factory_make("audiotestsrc", nullptr);
                // At volume 0.3 the tone peaks near 9830, well above the 3276 that isLoud asks
                // for.
                g_object_set(source, "is-live", TRUE, "freq", pitch, "volume", 0.3, nullptr);
                return source;
            },
            [speaker]() -> void* {
                GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                g_object_set(sink, "signal-handoffs", TRUE, "sync", TRUE, nullptr);
                // The handler owns a heap copy of the shared pointer, which deleteCounter frees
                // with the closure, so the counter lives as long as the connection.
                g_signal_connect_data(sink, "handoff", G_CALLBACK(onHandoff),
                                      new std::shared_ptr<SpeakerCounter>(speaker), deleteCounter, GConnectFlags(0));
                return sink;
            }};
}

GstElementMaker brokenMicrophone() {
    return []() -> void* {
        // Making a filesrc succeeds; the missing path only fails when the element starts and opens
        // it.
        GstElement* element = gst_element_factory_make("filesrc", nullptr);
        if (element != nullptr) g_object_set(element, "location", "/nonexistent/tarvo-microphone", nullptr);
        return element;
    };
}

bool gstreamerStarted() {
    return gst_is_initialized() != FALSE;
}

}  // namespace tarvo::test
