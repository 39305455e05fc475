#pragma once

#include <QString>

namespace tarvo {

// An account password the server takes: at least 12 code points and at most
// 72 bytes in UTF-8 (what its password hash reads). Sign-up and password
// change share it.
bool isAcceptableAccountPassword(const QString& password);

// A key or pad password strong enough to seal a new vault: at least 12 code points.
bool isStrongKeyPassword(const QString& password);

}  // namespace tarvo
