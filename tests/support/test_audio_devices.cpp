#include "tests/support/test_audio_devices.h"

#include <gst/gst.h>

namespace tarvo::test {

namespace {

void onHandoff(GstElement*, GstBuffer*, GstPad*, gpointer data) {
    ++(*static_cast<std::shared_ptr<SpeakerCounter>*>(data))->buffers;
}

void deleteCounter(gpointer data, GClosure*) {
    delete static_cast<std::shared_ptr<SpeakerCounter>*>(data);
}

}  // namespace

WebRtcAudioDevices toneDevices(double pitch, std::shared_ptr<SpeakerCounter> speaker) {
    return {[pitch]() -> void* {
                GstElement* source = gst_element_factory_make("audiotestsrc", nullptr);
                g_object_set(source, "is-live", TRUE, "freq", pitch, "volume", 0.3, nullptr);
                return source;
            },
            [speaker]() -> void* {
                GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                g_object_set(sink, "signal-handoffs", TRUE, "sync", TRUE, nullptr);
                g_signal_connect_data(sink, "handoff", G_CALLBACK(onHandoff),
                                      new std::shared_ptr<SpeakerCounter>(speaker), deleteCounter, GConnectFlags(0));
                return sink;
            }};
}

}  // namespace tarvo::test
