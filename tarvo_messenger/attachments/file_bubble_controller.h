#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/dh/chat_modes.h"
#include "tarvo_messenger/dh/dh_error.h"

namespace tarvo {

class DhController;

// What a file bubble shows; plain data.
struct FileBubbleState {
    enum class Descriptor { Opening, Failed, Ready };

    Descriptor descriptor = Descriptor::Opening;
    // Descriptor failure: the text, and the key step when it is a DhError.
    QString descriptorError;
    std::optional<DhError::Kind> keyStep;
    QString name;
    qint64 displaySize = 0;  // plain bytes: a sealed file's tag is not counted
    bool picture = false;    // the name says PNG, JPEG or WebP
    QByteArray bytes;        // the opened file once viewed, opened or saved
    bool busy = false;
    QString error;  // localised text of the last action's failure
};

// The platform side a file bubble hands its bytes to; the view supplies it.
struct FileActions {
    // Asks before a decrypted copy leaves the messenger; yes at once when
    // needsExportWarning is false. Coroutine.
    std::function<QCoro::Task<bool>(bool sealed, bool open, std::optional<ChatMode> mode)> confirmExport;
    // Save dialog with the name suggested, then writes; cancel does nothing.
    std::function<QCoro::Task<void>(QByteArray bytes, QString name)> save;
    // Opens a copy with the system's application; empty without a desktop host.
    // Throws ChannelException with code "no_app" when nothing can open it.
    std::function<QCoro::Task<void>(QByteArray bytes, QString name)> open;
};

// Rules of one file message: opens its descriptor through the key controller
// (cached there), downloads and opens the bytes on request, asks before a
// sealed file is exported, one action at a time. The descriptor is opened
// again when the key state or the message changes (refresh()).
class FileBubbleController : public QObject {
    Q_OBJECT

public:
    FileBubbleController(DhController& dh, FileActions actions, bool autoImages, nlohmann::ordered_json message,
                         QObject* parent = nullptr);
    ~FileBubbleController() override;

    const FileBubbleState& state() const { return m_state; }
    bool canOpenExternally() const { return bool(m_actions.open); }

    // Opens the descriptor again when the key state changed since the last time.
    void refresh();
    // Intents; ignored while an action runs.
    void view();
    void openExternally();
    void save();

Q_SIGNALS:
    void stateChanged(const FileBubbleState& state);

private:
    enum class Action { View, Open, Save };
    QString cacheKey() const;
    QString peer() const;
    QCoro::Task<nlohmann::ordered_json> decode();
    QCoro::Task<void> openDescriptor(QString key);
    QCoro::Task<void> load(Action action);
    void emitState();

    DhController& m_dh;
    FileActions m_actions;
    bool m_autoImages;
    std::unique_ptr<nlohmann::ordered_json> m_message;
    std::unique_ptr<nlohmann::ordered_json> m_descriptor;  // the one m_state.bytes belong to
    QString m_cacheKey;
    bool m_autoTried = false;
    FileBubbleState m_state;
};

}  // namespace tarvo
