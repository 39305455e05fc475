#pragma once

#include <QCoroFwd>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/bots/bot_settings_controller.h"
#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/safety/legal_page.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarvo {

class ApiTransport;
class BotCredentials;
class DesktopHost;
class DirectoryController;
class Navigator;

// What the settings page needs of the signed-in account and the window.
struct BotSettingsServices {
    std::shared_ptr<ApiTransport> transport;
    DirectoryController* directory = nullptr;
    // Where the safety page is pushed; may be null (then the row does nothing).
    Navigator* navigator = nullptr;
    // The desktop host: client context and the agent store. May be null.
    QPointer<DesktopHost> host;
    std::optional<QString> presentationTitle;
    // Opens the legal page.
    UrlOpener openUrl;
};

// The settings page and the user's bots (agents). In full mode it offers the
// language, safety, about, password and server rows before the bots. It
// closes with "account-deletion-pending" after the account's deletion was
// accepted, with a new server origin after the server was changed, or with
// nothing.
class BotSettingsScreen : public QWidget {
    Q_OBJECT
public:
    BotSettingsScreen(bool agentsOnly, std::optional<ChatEntry> chat, std::optional<ActionLink> link,
                      BotSettingsServices services, QWidget* parent = nullptr);

    BotSettingsController& controller() const { return *m_controller; }
    // Starts the first load (and then the linked editor); once, after the page is shown.
    void start();

Q_SIGNALS:
    // The page is done; the pusher pops it with this result.
    void closeRequested(const std::optional<QString>& result);
    // A short notice for the bottom of the window, already localised.
    void noticeRaised(const QString& text);

private:
    void render();
    QWidget* card(const BotRecord& record, bool busy);
    QCoro::Task<void> safety();
    QCoro::Task<void> about();
    QCoro::Task<void> password();
    QCoro::Task<void> server();
    QCoro::Task<void> agentStore();
    BotSettingsUi ui();
    // The about, password, server and safety rows' unexpected failures, as a notice.
    void showFailure(std::exception_ptr error);

    bool m_agentsOnly;
    BotSettingsServices m_services;
    BotSettingsController* m_controller = nullptr;
    QToolButton* m_refresh = nullptr;
    QPushButton* m_add = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_cards = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    bool m_started = false;
};

// Asks before rotating or deleting record; true only for a clear yes.
QCoro::Task<bool> confirmBotChange(QWidget* context, QString action, BotRecord record);
// Shows fresh credentials once until closed; the shown text is cleared and
// wiped when the sheet goes.
QCoro::Task<void> showBotCredentials(QWidget* context, std::shared_ptr<BotCredentials> credentials);

// Pushes the page on navigator, starts it, and completes with its result.
QCoro::Task<std::optional<QString>> showBotSettings(Navigator* navigator, bool agentsOnly,
                                                    std::optional<ChatEntry> chat, std::optional<ActionLink> link,
                                                    BotSettingsServices services);

}  // namespace tarvo
