/*
 * Turns the directory's contacts or chats into list rows and reports to the view how they changed.
 * A moved revision, a new query or the archive switch each leads to readRows, which builds the
 * complete list, and then to apply, which compares it with the rows shown. Updating in place where
 * possible spares the view a reset, which would drop its selection and current row.
 */
#include "tarvo_messenger/directory/directory_list_model.h"

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_messenger/directory_controller.h"

namespace tarvo {

DirectoryListModel::DirectoryListModel(DirectoryController& directory, Page page, RowBuilder chatRow,
                                       RowBuilder contactRow, QObject* parent)
    : QAbstractListModel(parent),
      m_directory(directory),
      m_page(page),
      m_chatRow(std::move(chatRow)),
      m_contactRow(std::move(contactRow)) {
    connect(&directory.client(), &ReliableClient::revisionChanged, this, &DirectoryListModel::refresh);
    // Assigned without reset signals, since no view can be attached during construction.
    m_rows = readRows();
}

void DirectoryListModel::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    // Goes straight to apply, not through refresh: on the contacts page refresh returns early
    // while the names are unchanged, and the new query would have no effect.
    apply(readRows());
}

void DirectoryListModel::setShowingArchived(bool archived) {
    if (archived == m_archived) return;
    m_archived = archived;
    apply(readRows());
}

QList<DirectoryRow> DirectoryListModel::readRows() {
    const ContactMap contacts = m_directory.contacts();
    // Kept on each read, so refresh compares against the very names the present rows were built
    // from.
    m_readContacts = contacts;
    const std::shared_ptr<const ChatIndex> chats = m_directory.chatByKey();
    const DirectoryRowSource source{m_directory, *contacts, *chats};
    QList<DirectoryRow> rows;
    if (m_page == Page::Contacts) {
        const QStringList ids = m_directory.contactIds(m_query);
        rows.reserve(ids.size());
        for (const QString& id : ids) rows.append(m_contactRow(source, id));
        return rows;
    }
    const QStringList keys = m_directory.chatIds(m_query);
    rows.reserve(keys.size());
    for (const QString& key : keys) {
        // The query has already narrowed the keys; this keeps the half that matches the archive
        // switch, so the reserved size is an upper bound.
        if (m_directory.archived(key) == m_archived) rows.append(m_chatRow(source, key));
    }
    return rows;
}

void DirectoryListModel::refresh() {
    // A contact row depends on the names alone: unchanged names, unchanged rows.
    if (m_page == Page::Contacts && m_readContacts && m_directory.contacts() == m_readContacts) return;
    apply(readRows());
}

void DirectoryListModel::apply(QList<DirectoryRow> rows) {
    // Compares keys and their order, not texts. With a, b, c shown, a new subtitle for b keeps the
    // items the same and signals row 1 alone, while b, a, c resets the model. The size test must
    // come first, because std::equal would otherwise read past the end of a shorter m_rows.
    const bool sameItems = rows.size() == m_rows.size() &&
                           std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                      [](const DirectoryRow& a, const DirectoryRow& b) { return a.item == b.item; });
    if (!sameItems) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i]) continue;
        // Stored before the signal, since views answer dataChanged by reading the row back.
        m_rows[i] = std::move(rows[i]);
        const QModelIndex changed = index(static_cast<int>(i));
        Q_EMIT dataChanged(changed, changed);
    }
}

int DirectoryListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant DirectoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const DirectoryRow& row = m_rows.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row.title;
        case Qt::ToolTipRole:
            // Title and subtitle whole: the row cuts both to one line.
            return row.subtitle.isEmpty() ? row.title : row.title + u'\n' + row.subtitle;
        case Qt::AccessibleDescriptionRole:
            return row.subtitle;
        default:
            return {};
    }
}

int DirectoryListModel::indexOf(const QString& item) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].item == item) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace tarvo
