/*
 * Builds the texts and flags of a list row from one read of contacts and chat entries, without
 * painting. plainChatRow looks up the entry by conversation key and uses the key itself as peer
 * when there is none, so an unknown key still gives a row. The peer then leads to a contact name,
 * or stands in for it. Pinned and archived are asked of the controller, as the two maps do not
 * hold them.
 */
#include "tarvo_messenger/directory/directory_row.h"

#include <QTextBoundaryFinder>

#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

namespace {

constexpr qsizetype kShortChatId = 6;
const QString kJoiner = QStringLiteral(" · ");

QString modeLabel(const QString& mode) {
    if (mode == QLatin1String("otp")) return QStringLiteral("OTP");
    if (mode == QLatin1String("dh")) return QStringLiteral("DH");
    return l10n::tr("s060");
}

}  // namespace

QString avatarLetter(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // A visible character can span several UTF-16 units, such as a letter with a combining accent,
    // so the cut follows the grapheme boundary and not a fixed length.
    return text.left(end > 0 ? end : 1).toUpper();
}

DirectoryRow plainChatRow(const DirectoryRowSource& source, const QString& key) {
    const ChatEntry* entry = source.chats.find(key);
    DirectoryRow row;
    row.item = key;
    row.peer = entry ? entry->peer : key;
    const bool isContact = source.contacts.contains(row.peer);
    const QString displayName = source.contacts.value(row.peer, row.peer);
    row.community = entry && entry->community();
    if (row.community) {
        row.mark = entry->type == QLatin1String("channel") ? DirectoryRow::Mark::Channel : DirectoryRow::Mark::Group;
    }
    row.avatarText = avatarLetter(displayName);
    // The entry needs no null test here, as community is true only with an entry.
    row.title = row.community ? entry->title : displayName;
    if (entry && !entry->chatId.isEmpty()) {
        if (row.community) {
            row.subtitle = l10n::tr(entry->type == QLatin1String("channel") ? "s190" : "s191") + kJoiner +
                           l10n::tr(entry->muted ? "s192" : "s193");
        } else {
            // An untitled chat with peer bob and id 0123456789ab gives "@bob · 012345" behind the
            // mode label.
            const QString detail =
                entry->title.isEmpty() ? u'@' + row.peer + kJoiner + entry->chatId.left(kShortChatId) : entry->title;
            row.subtitle = modeLabel(entry->mode) + kJoiner + detail;
        }
    } else if (isContact) {
        row.subtitle = u'@' + row.peer;
    } else {
        row.subtitle = l10n::tr(entry && entry->pending ? "s079" : "s194");
    }
    row.pinned = source.directory.pinned(key);
    row.archived = source.directory.archived(key);
    row.unread = entry ? entry->unread : 0;
    row.pending = entry && entry->pending;
    return row;
}

DirectoryRow plainContactRow(const DirectoryRowSource& source, const QString& peerId) {
    DirectoryRow row;
    row.item = peerId;
    row.peer = peerId;
    row.title = source.contacts.value(peerId, peerId);
    row.avatarText = avatarLetter(row.title);
    row.subtitle = u'@' + peerId;
    return row;
}

}  // namespace tarvo
