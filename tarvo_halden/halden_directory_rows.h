#pragma once

#include <QString>

#include "tarvo_messenger/directory/directory_row.h"

namespace tarvo {

// The edition list's rows: a chat by conversation key, or a contact.
DirectoryRow haldenChatRow(const DirectoryRowSource& source, const QString& key);
DirectoryRow haldenContactRow(const DirectoryRowSource& source, const QString& peerId);

}  // namespace tarvo
