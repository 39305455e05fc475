#pragma once

#include <QString>

#include "message_pipeline/errors.h"

namespace tarvo {

// A Diffie-Hellman key or sealing failure the user can act on: key() and
// arguments() name the text to show, kind() the step the key dialog opens with.
class DhError : public Error {
public:
    enum class Kind {
        Keys,     // the key overview
        Verify,   // compare and trust the peer's key
        History,  // unlock an older own key
    };

    // Localised only when shown: DhError(l10n::text("s143"), DhError::Kind::Keys).
    DhError(LocalizedText text, Kind kind);

    Kind kind() const { return m_kind; }
    // The text to show, in the current language.
    QString localizedMessage() const;

private:
    Kind m_kind;
};

}  // namespace tarvo
