#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/media/media_library.h"
#include "tarvo_messenger/media/plugin_media.h"
#include "tests/support/async.h"
#include "tests/support/test_audio_devices.h"
#include "tests/tarvo_messenger/calls/call_fixture.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
using test::await;

// A sealed call between two controllers over real webrtcbin media and the
// fake server: offer and answer travel sealed, both ends connect and hear
// each other, and hanging up reaches the other side. The media come from the
// media plug-in, as in the program, with test tones for microphones.
class CallMediaTest : public test::CallFixture {
protected:
    // Polls both sides until done() holds or about ten seconds have passed.
    bool pollUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            aliceSide->poll();
            bobSide->poll();
            await(test::sleepFor(std::chrono::milliseconds(100)));
        }
        return done();
    }

    std::shared_ptr<test::SpeakerCounter> aliceHears = std::make_shared<test::SpeakerCounter>();
    std::shared_ptr<test::SpeakerCounter> bobHears = std::make_shared<test::SpeakerCounter>();
};

TEST_F(CallMediaTest, ASealedCallThroughTheMediaPlugInConnectsCarriesAudioAndEnds) {
    MediaLibrary library;
    ASSERT_NO_THROW(library.plugin()) << "the media plug-in is built beside the desktop program";
    try {
        await(library.prepare());
    } catch (const StateError& error) {
        GTEST_SKIP() << "GStreamer elements missing: " << error.what();
    }
    const MediaPluginSource source = [&library]() -> MediaPlugin& { return library.plugin(); };
    auto aliceMedia = std::make_unique<PluginMediaEngine>(source, test::toneDevices(440, aliceHears));
    auto bobMedia = std::make_unique<PluginMediaEngine>(source, test::toneDevices(660, bobHears));
    // No STUN server runs here; host candidates suffice on one machine.
    server.withLock([this] { callsServer->iceConfig = {{"iceServers", ordered_json::array()}}; });
    aliceSide = std::make_unique<test::CallSide>(alice, aliceMedia.get());
    bobSide = std::make_unique<test::CallSide>(bob, bobMedia.get());

    await(aliceSide->calls->start(test::kDhChat, u"bob"_s));
    if (aliceSide->calls->error() && aliceSide->calls->error()->key == u"s365"_s) {
        GTEST_SKIP() << "no network interface besides loopback to gather ICE candidates on";
    }
    ASSERT_EQ(aliceSide->state(), u"ringing"_s);
    bobSide->poll();
    ASSERT_TRUE(bobSide->calls->incoming());
    await(bobSide->calls->accept());
    ASSERT_EQ(bobSide->calls->error(), std::nullopt);

    EXPECT_TRUE(pollUntil([&] { return aliceSide->calls->connected() && bobSide->calls->connected(); }));
    EXPECT_TRUE(aliceSide->calls->answerApplied());
    EXPECT_TRUE(pollUntil([&] { return aliceHears->buffers > 10 && bobHears->buffers > 10; }))
        << "alice heard " << aliceHears->buffers << ", bob heard " << bobHears->buffers;

    await(bobSide->calls->end());
    EXPECT_TRUE(pollUntil([&] { return aliceSide->calls->call() == nullptr; }));
    EXPECT_FALSE(aliceSide->calls->connected());
}

}  // namespace
}  // namespace tarvo
