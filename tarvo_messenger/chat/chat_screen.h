#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "tarvo_messenger/chat/chat_screen_state.h"
#include "tarvo_messenger/chat/chat_toolbar.h"

class QAction;
class QBoxLayout;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QThreadPool;
class QTimer;
class QToolBar;
class QToolButton;

namespace tarvo {

class AudioPlayer;
class ChatActions;
class ChatScreenController;
class Composer;
class ComposerController;
class ConversationPane;
class DesktopHost;
class WidgetComposerPlatform;
class MessengerPresentation;
struct ChatScreenServices;
struct DirectoryActions;
struct SignedInAccount;

// The signed-in account's frame: app bar with the toolbar, call bar, the chat
// list and conversation panes by the body's width, the reconnect banner and
// the composer's place. The presentation in scope of parent (when there is
// one) gives the app bar, the back navigation around the page and the chat
// list; otherwise the plain ones stand. The conversation, composer and call
// panes come from their own screens through the set…() slots.
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    ChatScreen(std::shared_ptr<SignedInAccount> account, ChatScreenServices services, QWidget* parent = nullptr);
    // Takes the views down, then disposes the controller: the storage closes
    // after the last drafts save.
    ~ChatScreen() override;

    ChatScreenController& controller() const { return *m_controller; }
    // The actions that open dialogs and screens over this one.
    ChatActions& chatActions() const { return *m_chatActions; }
    // Null without a drafts store (no secure store).
    ComposerController* composerController() const { return m_composerController; }
    // The open chat's pane; null until a chat is opened.
    ConversationPane* conversationPane() const;
    // The callbacks for the chat list; it holds a reference to the directory.
    DirectoryActions directoryActions();
    // The toolbar's action of a control; always the same object.
    QAction* action(ToolbarControl control) const { return m_actions.value(control); }

    // The panes other screens fill; the frame keeps deciding when each shows.
    void setListPane(QWidget* pane);
    void setConversationPane(QWidget* pane);
    void setComposer(QWidget* composer);
    void setCallPanel(QWidget* panel);

    // Starts the main loop and, with a presentation, the preset bot offer.
    void start();

public Q_SLOTS:
    // Back from a chat to the list, taking the keyboard focus off the screen.
    void goBack();

public:
Q_SIGNALS:
    // The screen is done; show the sign-in screen with notice (a localisation key).
    void ended(const std::optional<QString>& notice);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct EditionBar {
        QList<QAction*> actions;
        bool showingList;
        QString subtitle;
        QString title;
        bool operator==(const EditionBar&) const = default;
    };

    // A short notice at the bottom of the screen, already localised.
    void showNotice(const QString& text);
    // Places the snackbar over the bottom middle of the screen.
    void placeNotice();
    void buildToolbar();
    // The open direct chat's peer; empty while the list is shown or for none.
    QString openPeer() const;
    void fillMenu(QMenu* menu, ToolbarControl which);
    QCoro::Task<void> setAutoImages(QString key, bool value);
    QWidget* makeCallPanel();
    // Places a call to the open chat's peer.
    void startCall();
    QWidget* buildPlainBar();
    QWidget* makeListPane();
    void render(const ChatScreenState& state);
    void showChat(const QString& key, std::optional<qint64> sequence);
    void closeChat();
    QWidget* buildBubble(const QString& key, const nlohmann::ordered_json& message, bool pending, QWidget* parent);
    void renderAppBar(const ChatScreenState& state, const std::vector<ToolbarItem>& items);
    void renderText();
    void replaceSlot(QWidget*& slot, QWidget* widget, QBoxLayout* layout);
    ToolbarContext toolbarContext(const ChatScreenState& state) const;

    ChatScreenController* m_controller = nullptr;
    ChatActions* m_chatActions = nullptr;
    QThreadPool* m_postParser = nullptr;
    // Found once, at construction; it lives for the whole process.
    const MessengerPresentation* m_presentation = nullptr;
    QHash<ToolbarControl, QAction*> m_actions;
    QAction* m_about = nullptr;
    QAction* m_password = nullptr;
    QBoxLayout* m_scaffoldLayout = nullptr;
    QWidget* m_plainBar = nullptr;
    QWidget* m_editionBar = nullptr;
    std::optional<EditionBar> m_editionBarShown;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_statusLine = nullptr;
    QToolBar* m_toolbar = nullptr;
    QWidget* m_body = nullptr;
    QBoxLayout* m_bodyLayout = nullptr;
    QBoxLayout* m_panesLayout = nullptr;
    QBoxLayout* m_columnLayout = nullptr;
    QWidget* m_callPanel = nullptr;
    QWidget* m_listPane = nullptr;
    QFrame* m_divider = nullptr;
    QWidget* m_column = nullptr;
    QLabel* m_noChat = nullptr;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QPushButton* m_retry = nullptr;
    QLabel* m_draftError = nullptr;
    QWidget* m_conversationPane = nullptr;
    QWidget* m_composer = nullptr;
    // The composer row while a chat is open (it is m_composer then).
    QPointer<Composer> m_composerView;
    QPointer<ConversationPane> m_pane;
    std::unique_ptr<WidgetComposerPlatform> m_composerPlatform;
    ComposerController* m_composerController = nullptr;
    // For the bubbles: opening received files, and the voice notes' speakers.
    QPointer<DesktopHost> m_host;
    std::function<AudioPlayer*(QObject* parent)> m_audioPlayers;
    QLabel* m_notice = nullptr;
    QTimer* m_noticeTimer = nullptr;
    bool m_bellActive = false;
    int m_bodyWidth = 0;
    // outboxPending as the open pane's pending marks were built with.
    bool m_retryOffered = false;
};

}  // namespace tarvo
