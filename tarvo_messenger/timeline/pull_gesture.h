#pragma once

#include <QPointF>
#include <optional>

namespace tarvo {

// Pull-to-advance at the end of a channel: a finger (never a mouse) that moves
// up by more than 90 px, more than twice as far as sideways, arms it; lifting
// it while armed advances. canAdvance/atEnd are checked at every step.
class PullGesture {
public:
    static constexpr double kArmDistance = 90;

    // A pointer went down; a second pointer resets the gesture.
    void begin(int pointer, QPointF position, bool isMouse, bool canAdvance, bool atEnd);
    void update(int pointer, QPointF position, bool canAdvance, bool atEnd);
    // True when lifting this pointer advances.
    bool end(int pointer, bool canAdvance, bool atEnd);
    void reset();

    bool armed() const { return m_armed; }

private:
    std::optional<int> m_pointer;
    QPointF m_origin;
    bool m_armed = false;
};

}  // namespace tarvo
