#pragma once

#include <QCoroFwd>
#include <exception>
#include <optional>

#include "tarvo_messenger/shell/request_dialog.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarvo {

class ContactEditor;
class DirectoryController;
struct ContactEditorState;

// The contact dialog: adds a contact, renames one, copies its link or deletes
// it. Not dismissed by a click outside; can be left while a request runs.
class ContactDialog : public RequestDialog {
    Q_OBJECT
public:
    ContactDialog(DirectoryController& directory, std::optional<QString> peer, std::optional<QString> initialUsername,
                  std::optional<QString> initialName, QWidget* parent = nullptr);
    ~ContactDialog() override;

Q_SIGNALS:
    // A short notice for the bottom of the window, already localised.
    void noticeRaised(const QString& text);

private:
    void render(const ContactEditorState& state);
    void copyLink();
    QCoro::Task<void> saveTask();
    QCoro::Task<void> deleteTask();
    void failed(std::exception_ptr error);

    ContactEditor* m_editor;
    QLineEdit* m_id;
    QLineEdit* m_name;
    QLabel* m_nameCount;
    QPushButton* m_copyLink = nullptr;
    QLabel* m_error;
    QProgressBar* m_progress;
    QPushButton* m_delete = nullptr;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

// Shows the contact dialog; true when the contact was saved or deleted.
QCoro::Task<bool> editContact(QWidget* context, DirectoryController& directory, std::optional<QString> peer,
                              std::optional<QString> initialUsername = std::nullopt,
                              std::optional<QString> initialName = std::nullopt);

// Asks whether to delete the contact name; true only when confirmed.
QCoro::Task<bool> confirmContactDeletion(QWidget* context, QString name);

}  // namespace tarvo
