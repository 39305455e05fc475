#pragma once

#include <QString>
#include <optional>

namespace tarvo {

// The sequence of a message anchor ("#tarvo-message-42": no sign, no leading
// zero, 1 to 15 digits), or nothing for any other link target.
std::optional<qint64> quotedSequence(const QString& target);

}  // namespace tarvo
