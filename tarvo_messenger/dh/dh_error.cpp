/*
 * Carries a failure's localisable text and kind, and words the text on request.
 */
#include "tarvo_messenger/dh/dh_error.h"

#include "tarvo_messenger/l10n.h"

namespace tarvo {

DhError::DhError(LocalizedText text, Kind kind) : Error(std::move(text)), m_kind(kind) {}

QString DhError::localizedMessage() const {
    return l10n::tr(localizedText());
}

}  // namespace tarvo
