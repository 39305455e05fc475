#include "tarvo_messenger/calls/ringer.h"

#include <exception>

#include "tarvo_messenger/calls/ring_tone.h"

namespace tarvo {

Ringer::Ringer(RingPlayerFactory factory) : m_factory(std::move(factory)) {}

Ringer::~Ringer() {
    stop();
}

void Ringer::start() {
    stop();
    try {
        m_player = m_factory();
        if (m_player) m_player->play(ring_tone::wav());
    } catch (const std::exception&) {
        // No speaker or a refused tone: the toast and the call bar still ring.
    }
}

void Ringer::stop() {
    std::unique_ptr<RingPlayer> player = std::move(m_player);
    if (!player) return;
    try {
        player->stop();
    } catch (const std::exception&) {
        // Stopping a player that never played may fail; it is disposed all the same.
    }
}

}  // namespace tarvo
