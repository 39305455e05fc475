#pragma once

#include <QString>

#include "message_pipeline/errors.h"

namespace tarvo {

// A Diffie-Hellman key or sealing failure the user can act on: message() is
// the localised text to show, kind() the step the key dialog opens with.
class DhError : public Error {
public:
    enum class Kind {
        Keys,     // the key overview
        Verify,   // compare and trust the peer's key
        History,  // unlock an older own key
    };

    // message is already localised: DhError(l10n::tr("s143"), DhError::Kind::Keys).
    DhError(const QString& message, Kind kind);

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace tarvo
