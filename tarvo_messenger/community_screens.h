#pragma once

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <exception>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tarvo {

class CommunityCatalogController;
class CommunityInfoController;
class CommunityMemberList;
class CommunityMemberModel;
class DirectoryController;
struct CommunityCatalogState;
struct CommunityInfoState;

// The community catalogue page: the server's communities page by page, a
// filter over the loaded ones and a create button. It asks to close with
// the chosen community's conversation key, or with nothing on back.
class CommunityCatalogScreen : public QWidget {
    Q_OBJECT
public:
    // Starts the first page's load.
    explicit CommunityCatalogScreen(DirectoryController& directory, QWidget* parent = nullptr);
    ~CommunityCatalogScreen() override;

    CommunityCatalogController& controller() const { return *m_controller; }

Q_SIGNALS:
    // key: "@" + chat id, or an empty value on back.
    void closeRequested(const QVariant& key);

private:
    void render(const CommunityCatalogState& state);
    QCoro::Task<void> openTask(int index);
    QCoro::Task<void> createTask();
    void failed(std::exception_ptr error);

    CommunityCatalogController* m_controller;
    QLineEdit* m_search;
    QLabel* m_error;
    QProgressBar* m_progress;
    QListWidget* m_list;
    QLabel* m_empty;
    QPushButton* m_more;
};

// The community info page: what a community is and what the viewer's role
// lets them do there. It asks to close after the viewer left or deleted it.
class CommunityInfoScreen : public QWidget {
    Q_OBJECT
public:
    // Starts the first load.
    CommunityInfoScreen(DirectoryController& directory, QString chatId, QWidget* parent = nullptr);
    ~CommunityInfoScreen() override;

    CommunityInfoController& controller() const { return *m_controller; }

Q_SIGNALS:
    void closeRequested();
    // The community's bot grants page is asked for; manager: the viewer owns it.
    void botsRequested(const QString& chatId, bool manager);

private:
    void render(const CommunityInfoState& state);
    QCoro::Task<void> editTask();
    QCoro::Task<void> removeTask(bool deleting);
    void failed(std::exception_ptr error);

    CommunityInfoController* m_controller;
    QLabel* m_error;
    QProgressBar* m_progress;
    QScrollArea* m_detailsArea;
    QWidget* m_details;
    QLabel* m_title;
    QLabel* m_kind;
    QLabel* m_description;
    QLabel* m_memberCount;
    QPushButton* m_join;
    QCheckBox* m_notifications;
    QLabel* m_notificationsHint;
    QPushButton* m_bots;
    QPushButton* m_edit;
    // The dividers, heading and list of the members.
    QList<QWidget*> m_memberSection;
    CommunityMemberModel* m_memberModel;
    CommunityMemberList* m_members;
    QPushButton* m_remove;
};

}  // namespace tarvo
