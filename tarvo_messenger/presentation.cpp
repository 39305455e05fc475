/*
 * Gives the default answer for a chat list pane and finds a widget's presentation through its
 * parents.
 */
#include "tarvo_messenger/presentation.h"

namespace tarvo {

QWidget* MessengerPresentation::directory(DirectoryActions) const {
    return nullptr;
}

PresentationScope::PresentationScope(const MessengerPresentation& presentation, QWidget* parent)
    : QWidget(parent), m_presentation(presentation) {}

const MessengerPresentation* PresentationScope::of(const QWidget* widget) {
    // A null widget gives null. parentWidget also leads out of a dialog to its parent.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* scope = qobject_cast<const PresentationScope*>(w)) return &scope->m_presentation;
    }
    return nullptr;
}

}  // namespace tarvo
