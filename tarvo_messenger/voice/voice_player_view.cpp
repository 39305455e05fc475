/*
 * Draws the state of one playback and passes the user's input back to it. A click runs toggle()
 * and a drag calls seek(); both come back as a state change, from which render() sets every widget
 * anew. The view keeps no play state of its own, and the playback must outlive it.
 */
#include "tarvo_messenger/voice/voice_player_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/voice/voice_playback.h"
#include "tarvo_messenger/voice/voice_time.h"

namespace tarvo {

VoicePlayerView::VoicePlayerView(VoicePlayback& playback, bool isLocal, QWidget* parent)
    : QWidget(parent), m_playback(playback), m_isLocal(isLocal) {
    setObjectName(QStringLiteral("voicePlayer"));
    m_toggle = makeIconButton(Icon::PlayArrow, nullptr, QStringLiteral("voiceToggle"), this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("voiceLabel"));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("voiceSlider"));
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    auto* row = new QHBoxLayout();
    row->addWidget(m_toggle);
    row->addWidget(m_label, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(m_slider);
    layout->addWidget(m_error);
    connect(m_toggle, &QToolButton::clicked, this, [this] { launch(this, m_playback.toggle(), {}); });
    // sliderMoved comes from the user's dragging and not from setValue(), so render() can move the
    // handle without causing a seek.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) { m_playback.seek(value); });
    connect(&playback, &VoicePlayback::stateChanged, this, &VoicePlayerView::render);
    // The playback signals changes only, so its present state is drawn here.
    render(playback.state());
}

void VoicePlayerView::render(const VoicePlaybackState& state) {
    m_toggle->setIcon(materialIcon(state.playing ? Icon::Pause : Icon::PlayArrow, IconTone::Primary));
    m_toggle->setEnabled(!state.loading);
    // The first match wins: busy, then playing, then a download not yet loaded; a local recording
    // skips that third case.
    const char* tip = state.loading ? "s322" : state.playing ? "s323" : (!m_isLocal && !state.loaded) ? "s324" : "s325";
    setIconButtonTooltip(m_toggle, l10n::tr(tip));
    m_label->setText(l10n::tr(m_isLocal ? "s326" : "s327") + QStringLiteral(" · ") +
                     voiceTime(m_playback.durationMs()));
    // Hidden until loaded, as seek() ignores calls before then.
    m_slider->setVisible(state.loaded);
    m_slider->setEnabled(!state.loading);
    // Set before the value, which Qt would otherwise cut to the old range: with the default of 0
    // to 99, position 3200 would become 99.
    m_slider->setRange(0, int(m_playback.durationMs()));
    // While the user holds the handle, positions reported by the player must not pull it away.
    if (!m_slider->isSliderDown())
        m_slider->setValue(int(std::clamp<qint64>(state.positionMs, 0, m_playback.durationMs())));
    m_error->setVisible(state.error.has_value());
    if (state.error) m_error->setText(l10n::tr(*state.error));
}

}  // namespace tarvo
