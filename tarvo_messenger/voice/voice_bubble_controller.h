#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/voice/voice_playback.h"

namespace tarvo {

class DhController;

// What a voice bubble shows besides its player; plain data.
struct VoiceBubbleState {
    enum class Descriptor { Opening, Failed, Ready };

    Descriptor descriptor = Descriptor::Opening;
    // Descriptor failure: the localised text, and the key step when it is a DhError.
    QString error;
    std::optional<DhError::Kind> keyStep;
    qint64 durationMs = 0;
    // "<id>:<sha256>": the player lives as long as this stays the same.
    QString playerKey;

    bool operator==(const VoiceBubbleState&) const = default;
};

// Rules of one voice message: opens its descriptor through the key controller
// (again whenever the key state or the message changes, refresh()), and on
// the first press of play downloads the audio piece by piece, checks it
// against the descriptor and opens it (decrypted when sealed).
class VoiceBubbleController : public QObject {
    Q_OBJECT

public:
    VoiceBubbleController(DhController& dh, nlohmann::ordered_json message, QObject* parent = nullptr);
    ~VoiceBubbleController() override;

    const VoiceBubbleState& state() const { return m_state; }

    // Opens the descriptor again when the key state changed since the last time.
    void refresh();
    // The descriptor of the message. Throws StateError("Voice mode not allowed")
    // outside cloud and dh chats, and the failures of decodeVoice and parseVoice.
    QCoro::Task<nlohmann::ordered_json> descriptor();
    // The WAV of descriptor. Throws StateError("Voice changed") when the message
    // now opens to another descriptor, StateError("Invalid attachment") or
    // StateError("Invalid chunk") for server answers that do not match,
    // ClosedError once the bubble is gone, the transport's errors and those of
    // openVoice. Coroutine: may resume after the bubble is gone.
    QCoro::Task<QByteArray> download(nlohmann::ordered_json descriptor);
    // The player's loader: download() of the descriptor last opened.
    VoicePlayback::Loader loader();

Q_SIGNALS:
    void stateChanged(const VoiceBubbleState& state);

private:
    QString peer() const;
    QString cacheKey() const;
    QCoro::Task<void> openDescriptor(QString key);

    DhController& m_dh;
    std::unique_ptr<nlohmann::ordered_json> m_message;
    std::unique_ptr<nlohmann::ordered_json> m_descriptor;  // of the Ready state
    QString m_cacheKey;
    VoiceBubbleState m_state;
};

}  // namespace tarvo
