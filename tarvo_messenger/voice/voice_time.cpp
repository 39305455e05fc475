/*
 * Cuts a duration to whole seconds and never rolls minutes into hours: 3661999 gives "61:01".
 */
#include "tarvo_messenger/voice/voice_time.h"

namespace tarvo {

QString voiceTime(qint64 milliseconds) {
    const qint64 minutes = milliseconds / 60000;
    const qint64 seconds = (milliseconds / 1000) % 60;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

}  // namespace tarvo
