#pragma once

#include <QString>

class QLabel;

namespace tarvo {

// A label that wraps its text over several lines, named objectName when one
// is given (tests and style sheets find it by that name).
QLabel* wrappedLabel(const QString& text, const QString& objectName = {});

}  // namespace tarvo
