#pragma once

#include <QString>

namespace tarvo {

// m:ss of a duration in milliseconds, e.g. 65000 → "1:05".
QString voiceTime(qint64 milliseconds);

}  // namespace tarvo
