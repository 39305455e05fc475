/*
 * Finds the media plug-in, loads it once and hands out the call engine, ring player, voice player
 * and recorder built on it. They all reach it through plugin(), which loads on the calling thread
 * if need be; prepare() first does the slow library loading on a worker, then calls plugin()
 * itself. A failed load stores nothing, so the next use tries again.
 */
#include "tarvo_messenger/media/media_library.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <exception>

#include "message_pipeline/async/background.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/media/plugin_media.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"

namespace tarvo {

namespace {

StateError unavailable() {
    return StateError("Media plug-in unavailable");
}

}  // namespace

MediaLibrary::MediaLibrary(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {}

// Defined here because the header only forward-declares the types that m_loader and m_engine own,
// and deleting them needs the full types.
MediaLibrary::~MediaLibrary() = default;

QStringList MediaLibrary::candidates() {
    // The build names both (TARVO_MEDIA_PLUGIN_FILE, TARVO_MEDIA_PLUGIN_BUILD_PATH).
    return {QCoreApplication::applicationDirPath() + u'/' + QStringLiteral(TARVO_MEDIA_PLUGIN_FILE),
            QStringLiteral(TARVO_MEDIA_PLUGIN_BUILD_PATH)};
}

// A path given to the constructor is returned without checking that it exists; an empty result
// means that no candidate does.
QString MediaLibrary::path() const {
    if (!m_path.isEmpty()) return m_path;
    for (const QString& candidate : candidates()) {
        if (QFileInfo::exists(candidate)) return candidate;
    }
    return QString();
}

MediaPlugin& MediaLibrary::plugin() {
    if (m_plugin) return *m_plugin;
    const QString file = path();
    if (file.isEmpty()) throw unavailable();
    auto loader = std::make_unique<QPluginLoader>(file);
    auto* plugin = qobject_cast<MediaPlugin*>(loader->instance());
    // One check covers both failures: instance() gives null when loading fails, and the cast gives
    // null for a plug-in with another interface.
    if (!plugin) throw unavailable();
    m_loader = std::move(loader);
    m_plugin = plugin;
    return *m_plugin;
}

QCoro::Task<void> MediaLibrary::prepare() {
    QPointer<MediaLibrary> self(this);
    if (!m_plugin) {
        const QString file = path();
        if (file.isEmpty()) throw unavailable();
        // The loader on this thread then finds the library loaded; a library
        // is never unloaded when its QLibrary goes.
        std::function<void()> loading = [file] {
            // Works on a copy of the path, so the worker never touches this object.
            QLibrary library(file);
            if (!library.load()) throw unavailable();
        };
        QCoro::Task<void> load = runOnWorker<void>(std::move(loading));
        co_await std::move(load);
        if (!self) throw ClosedError();
    }
    QCoro::Task<void> preparing = plugin().prepare();
    co_await std::move(preparing);
}

// The flag stays set, so later calls do nothing even after a failure; plugin() still tries to load
// at the next use.
void MediaLibrary::prepareInBackground() {
    if (m_preparing) return;
    m_preparing = true;
    launch(this, prepare(), [](std::exception_ptr) {});
}

MediaEngine& MediaLibrary::engine() {
    if (!m_engine) {
        // The library outlives its engine, so the reference stays good.
        m_engine = std::make_unique<PluginMediaEngine>([this]() -> MediaPlugin& { return plugin(); });
    }
    return *m_engine;
}

std::unique_ptr<RingPlayer> MediaLibrary::newRingPlayer() {
    return plugin().newRingPlayer();
}

AudioPlayer* MediaLibrary::newAudioPlayer(QObject* parent) {
    try {
        // Only StateError leads to the player that fails to start; other exceptions reach the
        // caller.
        return new PluginAudioPlayer(plugin().newAudioPlayback(), parent);
    } catch (const StateError&) {
        return new MissingAudioPlayer(parent);
    }
}

std::unique_ptr<AudioRecorder> MediaLibrary::newAudioRecorder() {
    try {
        return plugin().newAudioRecorder();
    } catch (const StateError&) {
        return std::make_unique<MissingAudioRecorder>();
    }
}

}  // namespace tarvo
