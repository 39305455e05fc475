#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <optional>

namespace tarvo {

class DirectoryController;

// What the new-chat dialog shows besides its fields.
struct NewChatState {
    QString mode = QStringLiteral("cloud");  // "cloud", "dh" or "otp"
    bool busy = false;
    QString errorKey;  // localisation key of the error line, empty for none

    bool operator==(const NewChatState&) const = default;
};

// The rules of the new-chat dialog: one chat id drawn when the dialog opens
// and sent again on every retry, the chosen mode, and the creation through
// the directory.
class NewChatController : public QObject {
    Q_OBJECT
public:
    explicit NewChatController(DirectoryController& directory, QObject* parent = nullptr);

    const NewChatState& state() const { return m_state; }
    const QString& chatId() const { return m_chatId; }
    void setMode(const QString& mode);

    // The new chat's conversation key, or nothing after a failure, which
    // shows "s277". Coroutine: answers nothing when the controller is gone.
    QCoro::Task<std::optional<QString>> create(QString recipient, QString title);

Q_SIGNALS:
    void stateChanged(const NewChatState& state);

private:
    void setState(NewChatState state);

    DirectoryController& m_directory;
    QString m_chatId;
    NewChatState m_state;
};

}  // namespace tarvo
