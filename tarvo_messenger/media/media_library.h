#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "tarvo_messenger/media/media_plugin.h"

class QObject;
class QPluginLoader;

namespace tarvo {

class PluginMediaEngine;

// The call and voice media from the media plug-in, a library beside the
// program (in the build tree: beside the desktop program) that is loaded when
// the media are first needed, never at start: while only the sign-in screen
// shows, neither GStreamer nor Qt Multimedia is in the process. Lives on the
// Qt thread.
class MediaLibrary : public QObject {
    Q_OBJECT

public:
    // path: the plug-in's file; empty: the first of candidates() that exists.
    explicit MediaLibrary(QString path = QString(), QObject* parent = nullptr);
    ~MediaLibrary() override;

    // Where the plug-in is looked for, in order: beside the running program,
    // then where this build put it.
    static QStringList candidates();

    // Loads the plug-in on a worker (its libraries' loading and set-up keep
    // the window running), then starts its media there; once. Throws what
    // loading and preparing throw. Coroutine: may resume after the library
    // is gone, then throws ClosedError.
    QCoro::Task<void> prepare();
    // The same without a waiter; a failure shows again at the first use.
    void prepareInBackground();

    // The plug-in, loaded now on this thread unless prepare() did it before.
    // Throws StateError("Media plug-in unavailable") when it cannot be found
    // or loaded.
    MediaPlugin& plugin();

    // What the chat screen is given; each loads the plug-in at its first use.
    MediaEngine& engine();
    // Throws when the plug-in is unavailable (the ringer takes it as silence).
    std::unique_ptr<RingPlayer> newRingPlayer();
    // Without the plug-in, a player and a microphone that fail to start.
    AudioPlayer* newAudioPlayer(QObject* parent);
    std::unique_ptr<AudioRecorder> newAudioRecorder();

private:
    QString path() const;

    QString m_path;
    std::unique_ptr<QPluginLoader> m_loader;
    MediaPlugin* m_plugin = nullptr;
    std::unique_ptr<PluginMediaEngine> m_engine;
    bool m_preparing = false;
};

}  // namespace tarvo
