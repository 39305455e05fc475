#pragma once

#include <memory>

#include "tarvo_messenger/calls/media_engine.h"

namespace tarvo {

// The sound half of ringing: a fresh player for each ring, looping the
// synthesised tone until stopped. Failures of the player are swallowed, as a
// missing speaker must not stop the call from being shown.
class Ringer {
public:
    explicit Ringer(RingPlayerFactory factory);
    ~Ringer();

    // Stops any ring, then makes a new player and loops the tone on it.
    void start();
    // Stops the player and disposes of it; nothing without one.
    void stop();
    bool isRinging() const { return m_player != nullptr; }

private:
    RingPlayerFactory m_factory;
    std::unique_ptr<RingPlayer> m_player;
};

}  // namespace tarvo
