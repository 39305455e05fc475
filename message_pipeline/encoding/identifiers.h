#pragma once

#include <QString>

namespace tarvo {

// Ids of users and processors: ^[a-zA-Z0-9][a-zA-Z0-9_.:-]{0,127}$
bool isValidIdentifier(const QString& id);

// Chat, attachment and client message ids: ^[0-9a-f]{32}$
bool isValidHexId(const QString& id);

}  // namespace tarvo
