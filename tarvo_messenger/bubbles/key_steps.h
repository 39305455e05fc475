#pragma once

#include <QString>

#include "tarvo_messenger/dh/dh_error.h"

class QObject;

namespace tarvo {

// The key dialog's step for a DhError kind: "keys", "verify" or "history".
inline QString keyStepName(DhError::Kind kind) {
    switch (kind) {
        case DhError::Kind::Verify:
            return QStringLiteral("verify");
        case DhError::Kind::History:
            return QStringLiteral("history");
        case DhError::Kind::Keys:
            break;
    }
    return QStringLiteral("keys");
}

struct BubbleContext;

// Opens the key dialog at step through the context, while owner lives; a
// failure that escapes the dialog becomes a notice.
void openKeys(QObject* owner, const BubbleContext& context, DhError::Kind step);

}  // namespace tarvo
