#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <functional>

#include "tarvo_messenger/directory/directory_row.h"

namespace tarvo {

class DirectoryController;

// The rows of one chat or contact list page, read from the directory and read
// again whenever the account document's revision moves. Keeps no copy of the
// directory beyond the rows it shows; a view draws them through a delegate,
// so thousands of rows cost no widget each.
class DirectoryListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Page { Chats, Contacts };
    using RowBuilder = std::function<DirectoryRow(const DirectoryRowSource&, const QString& item)>;

    // The builders decide the rows' texts (the plain list and an edition differ).
    DirectoryListModel(DirectoryController& directory, Page page, RowBuilder chatRow, RowBuilder contactRow,
                       QObject* parent = nullptr);

    Page page() const { return m_page; }
    void setQuery(const QString& query);
    // On the chats page, only archived chats when on, only the others when off.
    void setShowingArchived(bool archived);
    bool showingArchived() const { return m_archived; }

    // Reads the directory again; rows whose keys stay in place change in
    // place, any other change resets the model.
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The row at index; the index must be valid.
    const DirectoryRow& row(int index) const { return m_rows.at(index); }
    // The position of item, -1 when not shown.
    int indexOf(const QString& item) const;

private:
    QList<DirectoryRow> readRows();
    void apply(QList<DirectoryRow> rows);

    DirectoryController& m_directory;
    Page m_page;
    RowBuilder m_chatRow;
    RowBuilder m_contactRow;
    QString m_query;
    bool m_archived = false;
    QList<DirectoryRow> m_rows;
    // The contact names the contacts page was read from; the directory hands
    // out the same object while the names stay equal.
    ContactMap m_readContacts;
};

}  // namespace tarvo
