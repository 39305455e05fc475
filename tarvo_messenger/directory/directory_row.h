#pragma once

#include <QString>

#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/directory/directory_state.h"

namespace tarvo {

class DirectoryController;

// What one row of a chat or contact list shows, decided without painting.
struct DirectoryRow {
    enum class Mark { Letter, Channel, Group };

    QString item;        // conversation key on the chats page, peer id on the contacts page
    QString peer;        // the entry's peer, else the item
    QString title;       // one line
    QString subtitle;    // one line
    QString avatarText;  // first user-perceived character in upper case, "?" for none
    Mark mark = Mark::Letter;
    bool community = false;
    bool pinned = false;
    bool archived = false;
    int unread = 0;
    bool pending = false;

    bool operator==(const DirectoryRow&) const = default;
};

// What a row is built from: the directory's contact names and chat entries of
// one read, so a page of rows costs one lookup each.
struct DirectoryRowSource {
    DirectoryController& directory;
    const QMap<QString, QString>& contacts;
    const ChatIndex& chats;
};

// The first user-perceived character of text in upper case, "?" when empty.
QString avatarLetter(const QString& text);

// The plain list's rows: a chat, or a contact by peer id.
DirectoryRow plainChatRow(const DirectoryRowSource& source, const QString& key);
DirectoryRow plainContactRow(const DirectoryRowSource& source, const QString& peerId);

}  // namespace tarvo
