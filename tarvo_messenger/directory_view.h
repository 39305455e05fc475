#pragma once

#include <QWidget>
#include <exception>
#include <functional>

#include "tarvo_messenger/directory/directory_actions.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tarvo {

class DirectoryListModel;
class DirectoryListView;

// The plain list of chats and contacts, used when no edition supplies its
// own: an archive switch, the chats/contacts choice, search, the add and
// communities buttons and a virtualised list whose rows open, and whose
// "more" button offers pin, archive and delete (edit and delete for contacts).
// Its notices and Esc in the list go to the actions' showNotice and back.
class DirectoryView : public QWidget {
    Q_OBJECT
public:
    // communities opens the community catalogue.
    DirectoryView(DirectoryActions actions, std::function<void()> communities, QWidget* parent = nullptr);
    ~DirectoryView() override;

    bool showingContacts() const { return m_showingContacts; }

private:
    void render();
    void showContacts(bool contacts);
    void openRow(bool contacts, int row);
    void showRowActions(bool contacts, int row, const QPoint& globalPosition);
    void toggleFlag(const QString& key, const QString& flag, bool value);
    void flagFailed(std::exception_ptr error);

    DirectoryActions m_actions;
    std::function<void()> m_communities;
    bool m_showingContacts = false;

    QCheckBox* m_archiveSwitch;
    QButtonGroup* m_pageChoice;
    QLineEdit* m_search;
    QPushButton* m_addButton;
    QPushButton* m_communitiesButton;
    QStackedWidget* m_pages;
    DirectoryListModel* m_chatModel;
    DirectoryListModel* m_contactModel;
    DirectoryListView* m_chatList;
    DirectoryListView* m_contactList;
    QLabel* m_empty;
};

}  // namespace tarvo
