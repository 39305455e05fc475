/*
 * Ties a chain to its owner and exposes its idle signal.
 */
#include "message_pipeline/async/guarded_chain.h"

namespace tarvo {

GuardedChain::GuardedChain(QObject* owner) : m_owner(owner) {}

Completion GuardedChain::idle() const {
    return m_chain.idle();
}

}  // namespace tarvo
