/*
 * Follows one pointer from begin() to end() and decides whether its pull advances; an ignored
 * begin() leaves m_pointer empty, so later calls for that pointer change nothing.
 */
#include "tarvo_messenger/timeline/pull_gesture.h"

#include <cmath>

namespace tarvo {

void PullGesture::begin(int pointer, QPointF position, bool isMouse, bool canAdvance, bool atEnd) {
    if (m_pointer) {
        reset();
        return;
    }
    if (!canAdvance || !atEnd || isMouse) return;
    m_pointer = pointer;
    m_origin = position;
}

void PullGesture::update(int pointer, QPointF position, bool canAdvance, bool atEnd) {
    if (m_pointer != pointer) return;
    const QPointF d = position - m_origin;
    // A move of (40, -100) arms, as 100 > 80; (50, -100) does not, and moving back disarms.
    m_armed = canAdvance && atEnd && d.y() < -kArmDistance && std::abs(d.y()) > 2 * std::abs(d.x());
}

bool PullGesture::end(int pointer, bool canAdvance, bool atEnd) {
    if (m_pointer != pointer) return false;
    const bool advance = m_armed && canAdvance && atEnd;
    reset();
    return advance;
}

void PullGesture::reset() {
    m_pointer.reset();
    m_origin = {};
    m_armed = false;
}

}  // namespace tarvo
