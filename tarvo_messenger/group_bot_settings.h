#pragma once

#include <QCoroFwd>
#include <QString>
#include <QWidget>
#include <exception>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarvo {

class DirectoryController;
class GroupBotController;
struct GroupBotState;

// The bot grants page of one community: its bots with their grants, and a
// request for one of the user's own bots. Every action is confirmed first
// and goes straight to the server.
class GroupBotSettings : public QWidget {
    Q_OBJECT
public:
    // manager: the viewer owns the community. Starts the first load.
    GroupBotSettings(DirectoryController& directory, QString chatId, bool manager, QWidget* parent = nullptr);
    ~GroupBotSettings() override;

    GroupBotController& controller() const { return *m_controller; }

Q_SIGNALS:
    void closeRequested();

private:
    void render(const GroupBotState& state);
    void renderCards(const GroupBotState& state);
    void failed(std::exception_ptr error);

    GroupBotController* m_controller;
    QToolButton* m_refresh;
    QProgressBar* m_progress;
    QLabel* m_error;
    QVBoxLayout* m_cards;
    QComboBox* m_choice;
    QCheckBox* m_reply;
    QPushButton* m_request;
};

// The confirmation of a grant action; true only for a yes.
QCoro::Task<bool> confirmGrantChange(QWidget* context, QString title, QString body);

}  // namespace tarvo
