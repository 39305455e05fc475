#pragma once

#include <QCoroFwd>
#include <exception>
#include <optional>

#include "tarvo_messenger/shell/request_dialog.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvo {

class DirectoryController;
class NewChatController;
struct NewChatState;

// The new-chat dialog: recipient, title and the sealing mode of a chat that
// the directory creates. Not dismissed by a click outside.
class NewChatDialog : public RequestDialog {
    Q_OBJECT
public:
    NewChatDialog(DirectoryController& directory, QString recipient, QWidget* parent = nullptr);
    ~NewChatDialog() override;

    // The created chat's conversation key once accepted.
    const std::optional<QString>& createdKey() const { return m_created; }

private:
    void render(const NewChatState& state);
    QCoro::Task<void> createTask();
    void failed(std::exception_ptr error);

    NewChatController* m_controller;
    QLineEdit* m_recipient;
    QLineEdit* m_title;
    QLabel* m_titleCount;
    QButtonGroup* m_modes;
    QLabel* m_explanation;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_create;
    std::optional<QString> m_created;
};

// Shows the new-chat dialog; the created chat's key ("@" + chat id), or
// nothing when cancelled.
QCoro::Task<std::optional<QString>> createChatDialog(QWidget* context, DirectoryController& directory,
                                                     QString recipient);

}  // namespace tarvo
