/*
 * Shows one voice note's recorder and keeps every widget in step with a VoiceRecorderState. The
 * buttons only call the recorder; the recorder answers with stateChanged, and render redraws
 * labels, buttons and player from that one state. Sending is a coroutine that closes the dialog
 * when the note was queued. showVoiceRecorder picks the devices, ties their lifetimes to the
 * dialog and waits until it closes.
 */
#include "tarvo_messenger/voice/voice_recorder_dialog.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "message_pipeline/attachments/voice_note.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"
#include "tarvo_messenger/voice/voice_playback.h"
#include "tarvo_messenger/voice/voice_player_view.h"
#include "tarvo_messenger/voice/voice_recorder.h"
#include "tarvo_messenger/voice/voice_time.h"

namespace tarvo {

namespace {

constexpr int kContentWidth = 420;

// Taken by value, so the bytes live in the coroutine frame and not in the caller's lambda.
QCoro::Task<QByteArray> loadedWav(QByteArray wav) {
    co_return wav;
}

}  // namespace

VoiceRecorderDialog::VoiceRecorderDialog(AudioRecorder& recorder, AudioPlayer& player, VoiceSender send,
                                         QWidget* parent)
    : QDialog(parent), m_player(player) {
    setObjectName(QStringLiteral("voiceRecorder"));
    setWindowTitle(l10n::tr("s312"));
    setModal(true);
    // A child of the dialog: it is deleted by the base destructor, after the dialog's own
    // destructor body has used it.
    m_recorder = new VoiceRecorder(recorder, std::move(send), std::chrono::seconds(120), this);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(l10n::tr("s312"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    styleDialog(this, layout, title);
    // The content width plus the padding on its left and right.
    preferDialogWidth(this, kContentWidth + 2 * kDialogPadding);
    layout->addWidget(title);
    auto* hint = new QLabel(l10n::tr("s313"), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_elapsed = new QLabel(this);
    m_elapsed->setObjectName(QStringLiteral("voiceElapsed"));
    layout->addWidget(m_elapsed);
    m_playerSlot = new QVBoxLayout();
    layout->addLayout(m_playerSlot);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    layout->addWidget(m_error);
    m_record = new QPushButton(this);
    m_record->setObjectName(QStringLiteral("voiceRecord"));
    setButtonKind(m_record, ButtonKind::Outlined, Icon::Mic);
    m_record->setAutoDefault(false);
    layout->addWidget(m_record, 0, Qt::AlignLeft);
    m_cancel = makeButton(ButtonKind::Text, l10n::tr("s066"), this);
    m_cancel->setObjectName(QStringLiteral("voiceCancel"));
    m_cancel->setAutoDefault(false);
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("voiceSend"));
    layout->addLayout(dialogActions({m_cancel, m_send}));

    connect(m_record, &QPushButton::clicked, m_recorder, &VoiceRecorder::toggle);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_send, &QPushButton::clicked, this, [this] {
        // The pointer is a parameter, not a capture: parameters are copied into the coroutine
        // frame, while captures would stay behind in the lambda object.
        launch(this,
               [](QPointer<VoiceRecorderDialog> self) -> QCoro::Task<void> {
                   const bool sent = co_await self->m_recorder->send();
                   // The dialog may have been deleted during the await; the QPointer is then null
                   // and there is nothing left to accept.
                   if (sent && self) self->accept();
               }(QPointer<VoiceRecorderDialog>(this)),
               {});
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_recorder, &VoiceRecorder::applicationStateChanged);
    connect(m_recorder, &VoiceRecorder::stateChanged, this, &VoiceRecorderDialog::render);
    // Nothing has been signalled yet, so the starting state is drawn by hand; the buttons have no
    // text before this.
    render(m_recorder->state());
}

VoiceRecorderDialog::~VoiceRecorderDialog() {
    // Covers a dialog deleted without passing through reject, for instance together with its
    // parent.
    m_recorder->close();
}

// Cancel, Escape and the window's close button all arrive here. While the recorder is busy the
// call returns early and the dialog stays open.
void VoiceRecorderDialog::reject() {
    if (m_recorder->state().busy) return;
    m_recorder->close();
    QDialog::reject();
}

void VoiceRecorderDialog::render(const VoiceRecorderState& state) {
    m_elapsed->setVisible(state.recording);
    m_elapsed->setText(l10n::tr("s314", {voiceTime(state.elapsedMs)}));
    // A new recording gets a fresh player.
    if (state.wav != m_shownWav) {
        // Compared by content, so the state changes that only move the elapsed time leave the
        // player and its position alone.
        m_shownWav = state.wav;
        // The view was built on the playback, so it goes first. Both pointers are cleared because
        // an empty note creates no successors.
        delete m_playerView;
        delete m_playback;
        m_playerView = nullptr;
        m_playback = nullptr;
        if (!state.wav.isEmpty()) {
            // The loader lambda outlives this call, and the state is only a reference to the
            // recorder's own, so it keeps its own copy.
            const QByteArray wav = state.wav;
            m_playback = new VoicePlayback(
                m_player, voiceDuration(wav), [wav] { return loadedWav(wav); }, this);
            m_playerView = new VoicePlayerView(*m_playback, true, this);
            m_playerSlot->addWidget(m_playerView);
        }
    }
    m_error->setVisible(state.error.has_value());
    // A cleared error leaves the old text in the label, which is hidden by then.
    if (state.error) m_error->setText(l10n::tr(*state.error));
    m_record->setIcon(materialIcon(state.recording ? Icon::Stop : Icon::Mic, IconTone::Primary));
    // Three labels: one while recording, one with no note yet, one when a finished note would be
    // replaced.
    m_record->setText(l10n::tr(state.recording ? "s315" : state.wav.isEmpty() ? "s316" : "s317"));
    m_record->setEnabled(!state.busy);
    m_cancel->setEnabled(!state.busy);
    m_send->setText(l10n::tr(state.busy ? "s319" : "s320"));
    // Only a finished note can be sent: not during a recording, not twice while busy, and not when
    // there are no bytes.
    m_send->setEnabled(!state.busy && !state.recording && !state.wav.isEmpty());
}

QCoro::Task<void> showVoiceRecorder(QWidget* parent, VoiceSender send, VoiceDevices devices) {
    std::shared_ptr<AudioRecorder> recorder;
    if (devices.microphone) recorder = devices.microphone();
    // Reached both when no factory was given and when the factory returned null, so the dialog has
    // a recorder to refer to in either case.
    if (!recorder) recorder = std::make_shared<MissingAudioRecorder>();
    AudioPlayer* player = devices.speaker ? devices.speaker(nullptr) : new MissingAudioPlayer();
    QPointer<VoiceRecorderDialog> dialog = new VoiceRecorderDialog(*recorder, *player, std::move(send), parent);
    // The dialog needs the player in its constructor, so the player is made without a parent and
    // handed over here, to be deleted with the dialog.
    player->setParent(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The microphone lives until the dialog is gone.
    QObject::connect(dialog, &QObject::destroyed, [recorder] {});
    co_await openDialog(dialog);
}

}  // namespace tarvo
