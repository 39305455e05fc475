/*
 * Checks when MediaLibrary loads the tarvo_media plug-in and what its callers get when there is
 * none. The first two tests look at the libraries loaded into the process, a state that outlasts a
 * single test, so the first one skips itself if the plug-in is already there. The third gives the
 * library a path without a plug-in and so does not depend on that state.
 */
#include "tarvo_messenger/media/media_library.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/media/plugin_media.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"
#include "tests/support/async.h"
#include "tests/support/error_text.h"
#include "tests/support/loaded_libraries.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::await;
using test::errorOf;

TEST(MediaLibraryTest, LoadsThePlugInAtItsFirstUseAndHandsOutItsDevices) {
    if (test::libraryLoaded(u"tarvo_media"_s)) GTEST_SKIP() << "an earlier test of this process loaded the plug-in";
    MediaLibrary library;
    QObject owner;
    // Making the library loads nothing yet. (This test program links the
    // media itself, for the engine's tests; the program's own start is
    // checked in the desktop tests.)
    EXPECT_FALSE(test::libraryLoaded(u"tarvo_media"_s));

    AudioPlayer* player = library.newAudioPlayer(&owner);
    EXPECT_TRUE(test::libraryLoaded(u"tarvo_media"_s));
    // A player comes back even without the plug-in, as the last test shows, so a non-null pointer
    // proves nothing here; the type does. The same goes for the recorder below.
    EXPECT_TRUE(qobject_cast<PluginAudioPlayer*>(player));
    // The player is a plain pointer owned by its QObject parent, while the recorder comes as a
    // unique_ptr that the caller owns.
    EXPECT_EQ(player->parent(), &owner);
    const std::unique_ptr<AudioRecorder> recorder = library.newAudioRecorder();
    ASSERT_TRUE(recorder);
    EXPECT_FALSE(dynamic_cast<MissingAudioRecorder*>(recorder.get()));
    EXPECT_TRUE(library.newRingPlayer());
    // Another library on the same file shares the loaded plug-in.
    MediaLibrary again(MediaLibrary::candidates().last());
    EXPECT_EQ(&again.plugin(), &library.plugin());
}

TEST(MediaLibraryTest, PreparingLoadsThePlugInAndStartsGStreamer) {
    MediaLibrary library;
    // errorOf turns the outcome into text: "ok" when nothing was thrown, otherwise the kind of
    // error and its message.
    const QString prepared = errorOf([&] { await(library.prepare()); });
    // Only a missing GStreamer element may stop it, never the plug-in.
    ASSERT_NE(prepared, u"StateError: Media plug-in unavailable"_s);
    if (prepared != u"ok"_s) GTEST_SKIP() << "GStreamer elements missing: " << prepared.toStdString();
    EXPECT_TRUE(test::libraryLoaded(u"tarvo_media"_s));
    EXPECT_TRUE(test::libraryLoaded(u"libgstreamer"_s));
    // Preparing a second time must succeed as well, so a caller need not keep track of whether it
    // was done.
    EXPECT_EQ(errorOf([&] { await(library.prepare()); }), u"ok"_s);
}

TEST(MediaLibraryTest, WithoutThePlugInCallsFailInWordsAndDevicesFailToStart) {
    MediaLibrary library(u"/nonexistent/tarvo_media.so"_s);
    const QString unavailable = u"StateError: Media plug-in unavailable"_s;
    EXPECT_EQ(errorOf([&] { await(library.prepare()); }), unavailable);
    EXPECT_EQ(errorOf([&] { await(library.engine().open(IceConfig{})); }), unavailable);
    // The ring player throws when it is asked for. The audio player and the recorder below are
    // still handed out and fail only when started, so their callers need no null check.
    EXPECT_EQ(errorOf([&] { library.newRingPlayer(); }), unavailable);

    QObject owner;
    AudioPlayer* player = library.newAudioPlayer(&owner);
    EXPECT_EQ(player->parent(), &owner);
    EXPECT_EQ(errorOf([&] { await(player->play(QByteArray("RIFF"), 0)); }), u"Error: No audio output"_s);
    const std::unique_ptr<AudioRecorder> recorder = library.newAudioRecorder();
    EXPECT_EQ(errorOf([&] { await(recorder->start([](QByteArray) {}, [] {})); }), u"Error: No audio input"_s);
}

}  // namespace
}  // namespace tarvo
