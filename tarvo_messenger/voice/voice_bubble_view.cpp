/*
 * Shows one voice message as a status line, a failure with an optional key button, or a player.
 * The controller opens the descriptor and signals each new state; render() then switches the
 * widgets and builds or removes the chain of platform player, playback and player view. A change
 * of keys retries a failed descriptor, while showing the widget lets the controller check an
 * opened one as well.
 */
#include "tarvo_messenger/voice/voice_bubble_view.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/bubbles/key_steps.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/voice/audio_devices.h"
#include "tarvo_messenger/voice/voice_bubble_controller.h"
#include "tarvo_messenger/voice/voice_playback.h"
#include "tarvo_messenger/voice/voice_player_view.h"

namespace tarvo {

VoiceBubbleView::VoiceBubbleView(BubbleContext context, nlohmann::ordered_json message, AudioPlayerFactory players,
                                 QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_players(std::move(players)) {
    // The context's controller is dereferenced below and has to outlive this widget.
    Q_ASSERT(m_context.dh);
    setObjectName(QStringLiteral("voiceBubble"));
    m_controller = new VoiceBubbleController(*m_context.dh, std::move(message), this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    // Same text as the Opening branch of render(): the controller sends no signal for its initial
    // state.
    m_status = new QLabel(l10n::tr("s329"), this);
    m_status->setObjectName(QStringLiteral("voiceStatus"));
    m_status->setWordWrap(true);
    m_layout->addWidget(m_status);
    m_keys = new QPushButton(l10n::tr("s087"), this);
    m_keys->setObjectName(QStringLiteral("keysButton"));
    setButtonKind(m_keys, ButtonKind::Text, Icon::Key);
    m_keys->hide();
    m_layout->addWidget(m_keys, 0, Qt::AlignLeft);
    connect(m_keys, &QPushButton::clicked, this, [this] {
        // Read at the click, so that the step belongs to the latest failure; Kinds::Keys covers a
        // state without one.
        const std::optional<DhError::Kind> step = m_controller->state().keyStep;
        openKeys(this, m_context, step.value_or(DhError::Kind::Keys));
    });
    connect(m_controller, &VoiceBubbleController::stateChanged, this, &VoiceBubbleView::render);
    // A descriptor that failed is opened again once the keys change (queued: the
    // change is still being made when it is announced); one that opened stays.
    connect(
        m_context.dh, &DhController::keysChanged, m_controller,
        [this] {
            if (m_controller->state().descriptor == VoiceBubbleState::Descriptor::Failed) m_controller->refresh();
        },
        Qt::QueuedConnection);
    // Comes after the connections, so that the first outcome reaches render().
    m_controller->refresh();
}

VoiceBubbleView::~VoiceBubbleView() {
    // The view goes before the playback it renders.
    dropPlayer();
}

void VoiceBubbleView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Unlocked keys or a newly pinned peer key open the descriptor again.
    m_controller->refresh();
}

// Deletes from the user to the used: the view refers to the playback, which refers to the player.
// All three are children of this widget, and left to Qt they would go in the order they were
// added, player first. Does nothing when no player exists.
void VoiceBubbleView::dropPlayer() {
    delete m_playerView;
    m_playerView = nullptr;
    delete m_playback;
    m_playback = nullptr;
    delete m_player;
    m_player = nullptr;
    m_playerKey.clear();
}

void VoiceBubbleView::render(const VoiceBubbleState& state) {
    using D = VoiceBubbleState::Descriptor;
    const bool ready = state.descriptor == D::Ready;
    m_status->setVisible(!ready);
    m_status->setText(state.descriptor == D::Opening ? l10n::tr("s329") : state.error);
    // Only a key problem carries a step; for other failures the button would lead nowhere useful.
    m_keys->setVisible(state.descriptor == D::Failed && state.keyStep.has_value());
    if (!ready) {
        // A note that stops being Ready loses its loaded audio, so a later Ready state starts with
        // a fresh playback.
        dropPlayer();
        return;
    }
    // Same id and digest mean the same audio, so the position and the loaded bytes are kept.
    if (m_playback && m_playerKey == state.playerKey) return;
    dropPlayer();
    m_playerKey = state.playerKey;
    m_player = m_players(this);
    // loader() captures the descriptor at this moment, which is the one just announced as Ready.
    m_playback = new VoicePlayback(*m_player, state.durationMs, m_controller->loader(), this);
    m_playerView = new VoicePlayerView(*m_playback, false, this);
    m_layout->addWidget(m_playerView);
}

}  // namespace tarvo
