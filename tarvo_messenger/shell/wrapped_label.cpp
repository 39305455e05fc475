/*
 * Makes a word-wrapping label without a parent; the caller must put it in a layout or own it.
 */
#include "tarvo_messenger/shell/wrapped_label.h"

#include <QLabel>

namespace tarvo {

QLabel* wrappedLabel(const QString& text, const QString& objectName) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

}  // namespace tarvo
