#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "tarvo_messenger/preset_bot.h"

class QUrl;
class QWidget;

namespace tarvo {

class ChatScreenController;
class DesktopHost;
class PresetBotOffer;
struct DirectoryActions;

// The chat screen's actions that show a dialog over it and then open a chat,
// rebuild or delete: the chat list's callbacks, the key and pad dialogs, the
// about sheet, the password change, the agent store and the preset bot
// prompt. A child of the screen; every task finds the screen gone after a
// wait and then ends quietly.
class ChatActions : public QObject {
    Q_OBJECT
public:
    using UrlOpener = std::function<void(const QUrl&)>;

    ChatActions(QWidget* screen, ChatScreenController& controller, DesktopHost* host, UrlOpener openUrl);

    // The callbacks for one build of the chat list; back is left to the frame.
    DirectoryActions directoryActions();

    // Intents; each starts its work and returns.
    // Opens the chat of key, at sequence when given.
    void openPeer(const QString& key, std::optional<qint64> sequence = std::nullopt);
    // An action link from a bubble of sourceChat, or a deep link (no chat).
    // Dropped while another link is handled, a send runs or the screen is left.
    void handleAction(QString link, std::optional<QString> sourceChat);
    // The same, completing when the link's action is over; never throws.
    QCoro::Task<void> handleActionTask(QString link, std::optional<QString> sourceChat);
    void contact(std::optional<QString> peerId);
    void openContact(QString peerId);
    void newChat(QString address = {});
    void deleteContact(QString peerId);
    void deleteChat(QString key);
    // The open chat's key dialog (a dh or legacy chat).
    void keys();
    // The open chat's pad dialog (an otp chat).
    void pad();
    // The key button of a message of key's chat that cannot be opened: the
    // pad dialog in an otp chat, else the key dialog at step ("keys",
    // "verify" or "history"); the frame rebuilds after it closes.
    // Coroutine: ends quietly when the screen is gone meanwhile.
    QCoro::Task<void> messageKeys(QString key, QString step);
    void about();
    void changePassword();
    void agentStore();
    void communities();
    void communityInfo(QString key);
    // The agents page; the agent store until the bot settings screen is there.
    void agents();
    // The full settings; without its screen the toolbar keeps its menu.
    void settings();
    void notificationSettings();
    void browseHistory(bool media = false);
    // Hands the controller an offer of bot, asked with the preset bot prompt
    // over the screen; no bot: no offer.
    void offerPresetBot(std::optional<PresetBot> bot);

Q_SIGNALS:
    // A short notice for the bottom of the window, already localised.
    void noticeRaised(const QString& text);
    // A dialog closed that may have changed what the frame shows.
    void rebuildRequested();

private:
    QCoro::Task<void> contactTask(std::optional<QString> peerId);
    QCoro::Task<void> openContactTask(QString peerId);
    QCoro::Task<void> newChatTask(QString address);
    QCoro::Task<void> deleteContactTask(QString peerId);
    QCoro::Task<void> deleteChatTask(QString key);
    QCoro::Task<void> keysTask();
    QCoro::Task<void> padTask();
    QCoro::Task<void> aboutTask();
    QCoro::Task<void> passwordTask();
    QCoro::Task<void> agentStoreTask();
    QCoro::Task<void> runAction(QString link, std::optional<QString> sourceChat);
    // Asks title and body; true only for "action_continue".
    QCoro::Task<bool> actionConfirm(QString title, QString body);
    QCoro::Task<void> communitiesTask();
    QCoro::Task<void> communityInfoTask(QString key);
    QCoro::Task<void> agentsTask();
    QCoro::Task<void> settingsTask();
    QCoro::Task<void> notificationSettingsTask();
    QCoro::Task<void> browseHistoryTask(bool media);
    void showActionFailure(std::exception_ptr error);
    QWidget* screen() const;
    void showFailure(std::exception_ptr error);
    void showAgentStoreFailure(std::exception_ptr error);

    ChatScreenController& m_controller;
    // The host may go first when the program quits from the tray.
    QPointer<DesktopHost> m_host;
    UrlOpener m_openUrl;
    PresetBotOffer* m_presetOffer = nullptr;
};

}  // namespace tarvo
