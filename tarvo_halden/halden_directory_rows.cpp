/*
 * Builds one display row from the source's chats, contacts and directory. A chat row starts with a
 * lookup by conversation key, then splits into a community branch and a personal branch, and both
 * meet again for the avatar, the flags and the counters. Contact rows are handed on to the plain
 * list's builder.
 */
#include "tarvo_halden/halden_directory_rows.h"

#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

namespace {

const QString kPinPrefix = QStringLiteral("\U0001F4CC ");

QString modeLabel(const QString& mode) {
    return mode == QLatin1String("cloud") ? l10n::tr("s060") : mode.toUpper();
}

}  // namespace

// An unknown key still gives a row: the key stands in as the peer, the row counts as personal, and
// unread and pending stay at 0 and false.
DirectoryRow haldenChatRow(const DirectoryRowSource& source, const QString& key) {
    const ChatEntry* entry = source.chats.find(key);
    DirectoryRow row;
    row.item = key;
    row.peer = entry ? entry->peer : key;
    row.community = entry && entry->community();
    const QString entryTitle = entry ? entry->title : QString();
    if (row.community) {
        row.title = entryTitle;
        const bool channel = entry->type == QLatin1String("channel");
        row.mark = channel ? DirectoryRow::Mark::Channel : DirectoryRow::Mark::Group;
        row.subtitle = l10n::tr(channel ? "s190" : "s191");
    } else {
        row.title = source.contacts.contains(row.peer) ? source.contacts.value(row.peer)
                    : !entryTitle.isEmpty()            ? entryTitle
                                                       : row.peer;
        QStringList parts{modeLabel(entry ? entry->mode : QString())};
        // The chat's own title is added only when a contact name has displaced it. With contact
        // Anna, chat title Anna K and peer anna, the title is Anna and the subtitle reads mode ·
        // Anna K · @anna.
        if (!entryTitle.isEmpty() && entryTitle != row.title) parts.append(entryTitle);
        parts.append(u'@' + row.peer);
        row.subtitle = parts.join(QStringLiteral(" · "));
    }
    row.avatarText = avatarLetter(row.title);
    row.pinned = source.directory.pinned(key);
    row.archived = source.directory.archived(key);
    // The pin goes in front of the title only after the avatar took its letter.
    if (row.pinned) row.title = kPinPrefix + row.title;
    row.unread = entry ? entry->unread : 0;
    row.pending = entry && entry->pending;
    return row;
}

DirectoryRow haldenContactRow(const DirectoryRowSource& source, const QString& peerId) {
    // The edition shows contacts as the plain list does.
    return plainContactRow(source, peerId);
}

}  // namespace tarvo
