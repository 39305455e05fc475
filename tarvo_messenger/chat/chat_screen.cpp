/*
 * Builds the chat screen's frame and redraws it from the controller's state. The constructor makes
 * the controller and the actions first, then the widgets, and connects render() once those widgets
 * exist. From then on a state change runs through render(), which sets visibility, texts and
 * toolbar, while clicks go back to the controller or the actions. Opening or closing a chat swaps
 * widgets into fixed slots through replaceSlot(), which renders again. Callbacks handed to other
 * objects mostly hold QPointers and end quietly when their target is gone. On destruction the
 * child widgets go before the controller is disposed.
 */
#include "tarvo_messenger/chat/chat_screen.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bubbles/bubble_rules.h"
#include "tarvo_messenger/bubbles/message_bubble.h"
#include "tarvo_messenger/calls/call_controller.h"
#include "tarvo_messenger/calls/call_panel.h"
#include "tarvo_messenger/chat/chat_actions.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/chat_tools/reply_quote.h"
#include "tarvo_messenger/composer/composer.h"
#include "tarvo_messenger/composer/widget_composer_platform.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/conversation_pane.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/directory/directory_actions.h"
#include "tarvo_messenger/directory/directory_state.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/directory_view.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/notifications/incoming_notice.h"
#include "tarvo_messenger/post_content.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/timeline/pending_status.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tarvo_messenger/voice/missing_audio_devices.h"
#include "tarvo_messenger/voice/voice_bubble_view.h"

namespace tarvo {

namespace {

// A notice raised while another is showing takes its place and starts this span afresh.
constexpr int kNoticeMs = 4000;
// An upper bound; on a narrow screen the page margins limit the notice further, see placeNotice().
constexpr int kNoticeMaxWidth = 560;

// The icon of each toolbar control, in the plain bar and in the edition's menu sheet.
Icon toolbarIcon(ToolbarControl control, bool notificationsActive) {
    // The bell is the one control whose icon depends on the second argument; buildToolbar() passes
    // false and render() swaps the icon later.
    switch (control) {
        case ToolbarControl::Communities:
            return Icon::Groups;
        case ToolbarControl::AddContact:
            return Icon::PersonAdd;
        case ToolbarControl::Search:
            return Icon::Search;
        case ToolbarControl::Media:
            return Icon::PhotoLibrary;
        case ToolbarControl::Safety:
            return Icon::Shield;
        case ToolbarControl::Minimize:
            return Icon::Minimize;
        case ToolbarControl::Quit:
            return Icon::PowerSettingsNew;
        case ToolbarControl::Agents:
            return Icon::SmartToy;
        case ToolbarControl::CallHistory:
            return Icon::History;
        case ToolbarControl::Call:
            return Icon::Call;
        case ToolbarControl::Settings:
            return Icon::Settings;
        case ToolbarControl::Notifications:
            return notificationsActive ? Icon::NotificationsActive : Icon::NotificationsNone;
        case ToolbarControl::Pad:
            return Icon::MenuBook;
        case ToolbarControl::Keys:
            return Icon::Lock;
        case ToolbarControl::CommunityMenu:
            return Icon::Tune;
        case ToolbarControl::CommunityInfo:
            return Icon::Info;
        case ToolbarControl::ChatMenu:
            return Icon::MoreVert;
        case ToolbarControl::Sync:
            return Icon::Sync;
        case ToolbarControl::SignOut:
            return Icon::Logout;
    }
    // Reached by a value that matches none of the cases, so each path returns an icon.
    return Icon::MoreVert;
}

// Fills a slot while nothing real is there, because replaceSlot() finds the position in the layout
// by the widget it replaces. The object name passes on to the replacement.
QWidget* placeholder(const char* name, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Has the shape the composer's services expect, so the composer can wrap a quote through
// ReplyQuote by way of a plain function.
QString wrapQuote(const ComposerQuote& quote, const QString& body, bool markdown) {
    return ReplyQuote{quote.sequence, quote.author, quote.text}.wrap(body, markdown);
}

// The failure handler of every launch() in this screen: an exception that escapes such a task ends
// here without a message.
void ignoreFailure(std::exception_ptr) {
    // The composer reports its own failures through noticeRaised.
}

// An already finished task, for callbacks that must return one although their target is gone.
QCoro::Task<void> nothing() {
    co_return;
}

// The dialogs keep the transport alive while open, even if the screen goes meanwhile.
QCoro::Task<void> reportMessage(QPointer<QWidget> context, std::shared_ptr<ApiTransport> transport,
                                ReportTarget target) {
    // The widget may have been deleted between the click and this call, so there is nothing to put
    // the dialog over.
    if (!context) co_return;
    QCoro::Task<void> reporting = reportContent(context, *transport, std::move(target));
    co_await std::move(reporting);
}

// Takes its arguments by value, so they live in the coroutine's frame across the wait; references
// to the caller's variables could dangle by then.
QCoro::Task<void> blockSender(QPointer<QWidget> context, std::shared_ptr<ApiTransport> transport, QString userId) {
    if (!context) co_return;
    QCoro::Task<void> blocking = blockUser(context, *transport, std::move(userId));
    co_await std::move(blocking);
}

}  // namespace

// The order here matters: the controller before whatever refers to it, the toolbar before the
// first render(), and the signals that redraw at the end. m_presentation may be null, which
// selects the plain bar and the plain chat list.
ChatScreen::ChatScreen(std::shared_ptr<SignedInAccount> account, ChatScreenServices services, QWidget* parent)
    : QWidget(parent), m_presentation(PresentationScope::of(this)) {
    setObjectName(QStringLiteral("chatScreen"));
    // The host, the player factory, the URL opener and the recorder are copied out now, because
    // services is moved into the controller below and must not be read afterwards.
    DesktopHost* host = services.host;
    m_host = host;
    m_audioPlayers = services.audioPlayer;
    // Gives m_audioPlayers a callable value when the services bring none. It must come before
    // voice is built, which copies the factory for the composer; buildBubble() copies it again for
    // voice messages.
    if (!m_audioPlayers) m_audioPlayers = [](QObject* owner) -> AudioPlayer* { return new MissingAudioPlayer(owner); };
    auto openUrl = services.openUrl;
    VoiceDevices voice{services.audioRecorder, m_audioPlayers};
    m_controller = new ChatScreenController(std::move(account), std::move(services), this);
    // Posts parse one at a time whatever thread they run on (the Markdown
    // library's state is global), so one thread serves them all: no thread of
    // the shared pool sits waiting for the parser. It ends when idle a while.
    m_postParser = new QThreadPool(this);
    m_postParser->setMaxThreadCount(1);
    m_chatActions = new ChatActions(this, *m_controller, host, std::move(openUrl));
    connect(m_chatActions, &ChatActions::noticeRaised, this, &ChatScreen::showNotice);
    // The signal carries no state, so the current one is fetched from the controller when it
    // fires.
    connect(m_chatActions, &ChatActions::rebuildRequested, this, [this] { render(m_controller->state()); });
    // A link that arrives through the controller has no bubble behind it, hence no source chat.
    connect(m_controller, &ChatScreenController::actionLinkTaken, m_chatActions,
            [this](const QString& link) { m_chatActions->handleAction(link, std::nullopt); });

    auto* scaffold = new QWidget(this);
    scaffold->setObjectName(QStringLiteral("scaffold"));
    // Needs the controller and the actions, since buildToolbar() connects to both. It must also
    // precede the first render(), which looks up the actions stored there.
    m_plainBar = buildPlainBar();
    m_plainBar->setParent(scaffold);
    m_body = new QWidget(scaffold);
    m_body->setObjectName(QStringLiteral("body"));
    // The width of the body decides between one pane and two, so its resizes are watched rather
    // than the screen's; a navigation frame around the scaffold may make the two differ.
    m_body->installEventFilter(this);
    // Starts as a placeholder, like the conversation and composer slots, and is exchanged for the
    // real panel at the end of the constructor.
    m_callPanel = placeholder("callPanel", m_body);
    m_callPanel->hide();
    m_listPane = placeholder("listPane", m_body);
    auto* listLayout = new QVBoxLayout(m_listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(makeListPane());
    m_divider = makeDivider(m_body, Qt::Vertical);
    m_column = new QWidget(m_body);
    m_column->setObjectName(QStringLiteral("conversationColumn"));
    m_noChat = new QLabel(m_body);
    m_noChat->setObjectName(QStringLiteral("noChat"));
    m_noChat->setAlignment(Qt::AlignCenter);

    auto* banner = new QFrame(m_column);
    banner->setProperty("role", QStringLiteral("banner"));
    m_banner = banner;
    m_banner->setObjectName(QStringLiteral("reconnectBanner"));
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("bannerText"));
    m_bannerText->setWordWrap(true);
    m_retry = makeButton(ButtonKind::Text, QString(), m_banner);
    m_retry->setObjectName(QStringLiteral("retry"));
    // The same entry point as the toolbar's Sync control.
    connect(m_retry, &QPushButton::clicked, m_controller, &ChatScreenController::retrySend);
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(kPageMargin, 8, 8, 8);
    bannerLayout->setSpacing(kPageMargin);
    bannerLayout->addWidget(iconLabel(Icon::CloudOff, kIconSize, IconTone::OnSurfaceVariant, m_banner));
    bannerLayout->addWidget(m_bannerText, 1);
    bannerLayout->addWidget(m_retry);
    m_draftError = new QLabel(m_column);
    m_draftError->setObjectName(QStringLiteral("draftError"));
    m_draftError->setProperty("role", QStringLiteral("error"));
    m_draftError->setContentsMargins(kPageMargin, 4, kPageMargin, 4);
    m_conversationPane = placeholder("conversationPane", m_column);
    m_composer = placeholder("composer", m_column);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);
    m_columnLayout->addWidget(m_banner);
    m_columnLayout->addWidget(m_draftError);
    // The conversation takes the spare height; replaceSlot() carries this stretch over to each
    // pane that follows.
    m_columnLayout->addWidget(m_conversationPane, 1);
    m_columnLayout->addWidget(m_composer);

    // Without a draft store no composer is made: the slot keeps its placeholder, and showChat(),
    // closeChat() and buildBubble() skip their composer parts because m_composerController is not
    // set.
    if (LocalDrafts* drafts = m_controller->localDrafts()) {
        // The preview's report button: the content report of a processing result, over the preview.
        QPointer<ChatScreen> self(this);
        std::shared_ptr<ApiTransport> transport = m_controller->account().transport;
        ProcessingReporter reportProcessing = [self, transport](QWidget* over, const QString& processingId) {
            // The screen is the owner passed to launch(), so without it no report is started, even
            // if the preview widget is still there.
            if (!self) return;
            ReportTarget target;
            target.ai = true;
            target.processingId = processingId;
            launch(self.data(), reportMessage(over, transport, std::move(target)), &ignoreFailure);
        };
        // Made before the services below, which are built from the dereferenced pointer.
        m_composerPlatform =
            std::make_unique<WidgetComposerPlatform>(this, std::move(reportProcessing), std::move(voice));
        SignedInAccount& signedIn = m_controller->account();
        ComposerServices composerServices{*signedIn.client,          *signedIn.keys, *signedIn.transport,
                                          m_controller->directory(), *drafts,        *m_composerPlatform,
                                          m_controller->sendKey(),   wrapQuote};
        // An empty key and address mean that no chat is open; closeChat() passes the same pair.
        m_composerController = new ComposerController(std::move(composerServices), ChatKey(), QString(), this);
        // Translated at the moment it is raised, so a notice already showing keeps its language
        // when the language changes.
        connect(m_composerController, &ComposerController::noticeRaised, this,
                [this](const LocalizedText& text) { showNotice(l10n::tr(text)); });
        connect(m_composerController, &ComposerController::refreshRequested, m_controller, &ChatScreenController::sync);
        connect(m_composerController, &ComposerController::statusChanged, m_controller,
                [this](const LocalizedText& text) { m_controller->showStatus(text.key); });
        // The four hooks that follow let the controller save, forget, wipe and close drafts
        // without knowing the composer. They return the composer's own task, or a finished one
        // when the composer is gone, so the controller can await the result in either case.
        QPointer<ComposerController> composer(m_composerController);
        m_controller->setDraftsSaver([composer]() -> QCoro::Task<void> {
            if (composer) return composer->persistDrafts();
            return nothing();
        });
        m_controller->setDraftsForgetter([composer](QString key) -> QCoro::Task<void> {
            if (composer) return composer->forgetChat(ChatKey::fromText(key));
            return nothing();
        });
        m_controller->setDraftsWiper([composer]() -> QCoro::Task<void> {
            if (composer) return composer->wipeDrafts();
            return nothing();
        });
        m_controller->setDraftsCloser([composer]() -> QCoro::Task<void> {
            if (composer) return composer->dispose();
            return nothing();
        });
        // A send blocks action links and chat deletion; leaving and deleting block sends.
        connect(m_composerController, &ComposerController::stateChanged, m_controller,
                [this](const ComposerState& composerState) {
                    m_controller->setSending(composerState.sending);
                    m_controller->setDraftError(composerState.draftError);
                });
        connect(m_controller, &ChatScreenController::stateChanged, m_composerController,
                [this](const ChatScreenState& state) {
                    m_composerController->setLeaving(state.leaving);
                    m_composerController->setDeleting(state.deleting);
                });
    }
    connect(m_controller, &ChatScreenController::chatOpened, this, &ChatScreen::showChat);
    connect(m_controller, &ChatScreenController::chatClosed, this, &ChatScreen::closeChat);

    m_panesLayout = new QHBoxLayout();
    m_panesLayout->setContentsMargins(0, 0, 0, 0);
    m_panesLayout->setSpacing(0);
    m_panesLayout->addWidget(m_listPane);
    // The list has no stretch, so the panes after it take the remaining width when both sides
    // show.
    m_panesLayout->addWidget(m_divider);
    m_panesLayout->addWidget(m_column, 1);
    // Shares the place of the conversation column with the same stretch. render() shows the column
    // while a chat is open and this label while the list is showing, so the two are not visible
    // together.
    m_panesLayout->addWidget(m_noChat, 1);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_bodyLayout->addWidget(m_callPanel);
    m_bodyLayout->addLayout(m_panesLayout, 1);

    // A snackbar over the bottom of the screen.
    m_notice = new QLabel(this);
    // It belongs to no layout, so placeNotice() sizes and moves it by hand.
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setProperty("role", QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->hide();
    m_noticeTimer = new QTimer(this);
    // Fires once per start; showNotice() starts it again for each notice.
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, m_notice, &QLabel::hide);

    m_scaffoldLayout = new QVBoxLayout(scaffold);
    m_scaffoldLayout->setContentsMargins(0, 0, 0, 0);
    m_scaffoldLayout->setSpacing(0);
    m_scaffoldLayout->addWidget(m_plainBar);
    m_scaffoldLayout->addWidget(m_body, 1);

    QWidget* frame = scaffold;
    // The presentation may wrap the scaffold in its own navigation. When it returns null the
    // scaffold itself becomes the frame, as it does without a presentation.
    if (m_presentation) {
        QPointer<ChatScreenController> controller(m_controller);
        QPointer<ChatScreen> self(this);
        // The first callback answers true once the controller is gone, so the navigation then sees
        // the list as showing and no chat to leave.
        QWidget* navigation = m_presentation->navigation(
            scaffold, [controller] { return !controller || controller->state().showingList; },
            [self] {
                if (self) self->goBack();
            },
            this);
        if (navigation) frame = navigation;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(frame, 1);

    // render() uses the widgets built above without checking them, so it is connected only after
    // they exist.
    connect(m_controller, &ChatScreenController::stateChanged, this, &ChatScreen::render);
    connect(m_controller, &ChatScreenController::ended, this, &ChatScreen::ended);
    connect(m_controller, &ChatScreenController::noticeShown, this,
            [this](const QString& key) { showNotice(l10n::tr(key)); });
    // The text and key are those of this one notice. The controller is held weakly because the
    // click may come after it is gone.
    connect(m_controller, &ChatScreenController::incomingNotice, this, [this](const QString& text, const QString& key) {
        QPointer<ChatScreenController> controller(m_controller);
        showIncomingNotice(
            this,
            [controller, key] {
                if (controller) controller->openChat(key);
            },
            text);
    });
    // Every change of the application's state (not only the window's focus) is a lifecycle change.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_controller,
            [this](Qt::ApplicationState) { m_controller->applicationStateChanged(); });
    connect(&l10n::language(), &l10n::Language::changed, this, &ChatScreen::renderText);
    // Sets the fixed texts and ends in the first complete render().
    renderText();
    // Replaces the hidden placeholder. replaceSlot() renders once more, so this also has to wait
    // until the frame is complete.
    setCallPanel(makeCallPanel());
}

// The key callback opens the dialog for the peer of the call, which need not be the peer of the
// open chat.
QWidget* ChatScreen::makeCallPanel() {
    QPointer<ChatScreen> self(this);
    auto onKeys = [self] {
        if (!self) return;
        CallController& calls = self->m_controller->calls();
        DhDialogRequest request;
        // Read when the button is pressed, not when the panel is built, because the panel outlasts
        // single calls.
        request.peerId = calls.peer();
        launch(self.data(), showDhDialog(self.data(), *self->m_controller->account().keys, std::move(request)),
               &ignoreFailure);
    };
    return new CallPanel(m_controller->calls(), std::move(onKeys), m_body);
}

void ChatScreen::startCall() {
    try {
        // The entry is looked up at the click rather than remembered; a key the directory no
        // longer holds throws StateError and no call starts.
        const ChatEntry entry = m_controller->directory().entry(m_controller->state().openKey);
        m_controller->calls().startCall(entry.chatId, entry.peer.trimmed());
    } catch (const StateError&) {
        // The chat went away meanwhile: no call.
    }
}

// Creates the plain bar with its title, status line and toolbar. The screen is just the first
// parent; the constructor moves the bar into the scaffold. buildToolbar() runs last because it
// adds to m_toolbar.
QWidget* ChatScreen::buildPlainBar() {
    auto* appBar = new QWidget(this);
    appBar->setObjectName(QStringLiteral("appBar"));
    appBar->setMinimumHeight(64);
    m_back = makeIconButton(Icon::ArrowBack, "s082", QStringLiteral("back"), appBar);
    connect(m_back, &QToolButton::clicked, this, &ChatScreen::goBack);
    m_title = new QLabel(appBar);
    m_title->setObjectName(QStringLiteral("title"));
    setTextStyle(m_title, TextStyle::TitleLarge);
    // render() puts the user id in the title, and this lets the user select it with the mouse.
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusLine = new QLabel(appBar);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setProperty("role", QStringLiteral("caption"));
    m_toolbar = new QToolBar(appBar);
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setIconSize(QSize(kIconSize, kIconSize));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    titles->addWidget(m_title);
    titles->addWidget(m_statusLine);
    auto* barLayout = new QHBoxLayout(appBar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    barLayout->setSpacing(4);
    barLayout->addWidget(m_back);
    barLayout->addLayout(titles, 1);
    barLayout->addWidget(m_toolbar);
    buildToolbar();
    return appBar;
}

QWidget* ChatScreen::makeListPane() {
    DirectoryActions actions = directoryActions();
    // Passed without a move, because the fallback below still needs the actions when the
    // presentation offers no list of its own.
    QWidget* list = m_presentation ? m_presentation->directory(actions) : nullptr;
    if (!list) {
        QPointer<ChatScreen> self(this);
        list = new DirectoryView(std::move(actions), [self] {
            if (self) self->m_chatActions->communities();
        });
        list->setObjectName(QStringLiteral("directoryView"));
    }
    return list;
}

// Runs on the controller's chatOpened signal. It builds and wires a new pane for key, swaps it
// into its slot, and then does the same for the composer row if there is a composer. The pane is
// built anew even when the same chat is opened again, for instance at a quoted sequence.
void ChatScreen::showChat(const QString& key, std::optional<qint64> sequence) {
    SignedInAccount& signedIn = m_controller->account();
    QPointer<ChatScreen> self(this);
    TimelineItemBuilder builder = [self, key](const nlohmann::ordered_json& message, bool pending,
                                              QWidget* parent) -> QWidget* {
        // The builder must return a widget, so an empty one stands for the message when the screen
        // is gone.
        if (!self) return new QWidget(parent);
        return self->buildBubble(key, message, pending, parent);
    };
    auto* pane = new ConversationPane(*signedIn.client, *signedIn.transport, *signedIn.keys, m_controller->directory(),
                                      ChatKey::fromText(key), std::move(builder), sequence, m_column);
    // Once loading is done the controller learns how far the pane has read; later progress arrives
    // through the read signal below.
    connect(&pane->timeline(), &MessageTimeline::loaded, this,
            [this, pane] { m_controller->setReadPosition(true, pane->readSequence()); });
    connect(&pane->timeline(), &MessageTimeline::read, this, [this, pane](qint64) {
        // Once m_pane names a successor, a late signal from this pane no longer moves the read
        // position.
        if (pane == m_pane) m_controller->setReadPosition(true, pane->readSequence());
    });
    connect(pane, &ConversationPane::contactRequested, m_chatActions,
            [this](const QString& peer) { m_chatActions->contact(peer); });
    connect(pane, &ConversationPane::communityInfoRequested, m_chatActions,
            [this, key] { m_chatActions->communityInfo(key); });
    connect(pane, &ConversationPane::noticeRaised, this, &ChatScreen::showNotice);
    // The next unread channel is looked up again when asked for.
    connect(pane, &ConversationPane::advanceRequested, m_controller,
            [this, key] { m_controller->openNextUnreadChannel(key); });
    // Set before the swap, because replaceSlot() ends in render(), and render() tells m_pane
    // whether the chat is shown and in the foreground. In the other order the new pane would miss
    // both until the next state change.
    m_pane = pane;
    setConversationPane(pane);
    if (m_composerController) {
        QString address;
        try {
            address = m_controller->directory().entry(key).peer;
        } catch (const StateError&) {
            // A chat the directory does not know yet: no address.
        }
        // Comes before the pane takes the composer's state below, so that the state is read after
        // the switch to this chat. The address stays empty when the directory does not know the
        // key.
        m_composerController->openChat(ChatKey::fromText(key), address);
        // The pane draws the composer's waiting send and reply quote; the
        // connections end with the pane.
        ComposerController* composer = m_composerController;
        // The signal connected next reports later changes only, so the present state is handed
        // over once by hand.
        pane->setComposerState(composer->state());
        connect(composer, &ComposerController::stateChanged, pane, &ConversationPane::setComposerState);
        connect(composer, &ComposerController::scrollRequested, pane, &ConversationPane::follow);
        connect(pane, &ConversationPane::replyCloseRequested, composer, &ComposerController::closeReply);
        connect(pane, &ConversationPane::preparationCancelRequested, composer, &ComposerController::cancelPreparation);
        connect(pane, &ConversationPane::joined, composer, &ComposerController::entryChanged);
        auto* row = new Composer(*composer, m_column);
        row->setCallActive(m_controller->state().hasCall);
        // Like m_pane above, set before the swap, so that the render() inside setComposer()
        // reaches the new row and not the one just deleted.
        m_composerView = row;
        setComposer(row);
    }
}

// Null while no chat is open.
ConversationPane* ChatScreen::conversationPane() const {
    return m_pane.data();
}

void ChatScreen::closeChat() {
    // Forgotten before the swap, so that the render() inside it finds no pane to update.
    m_pane = nullptr;
    setConversationPane(placeholder("conversationPane", m_column));
    if (m_composerController) {
        // The composer controller outlives its row: it is told that no chat is open, and then the
        // view is replaced by an empty placeholder.
        m_composerController->openChat(ChatKey(), QString());
        setComposer(placeholder("composer", m_column));
    }
}

// Collects what one bubble may do and show, then builds it. A callback is set only where its
// action applies and is otherwise left empty: a waiting message gets a pending mark but no share
// link, report, block or reply.
QWidget* ChatScreen::buildBubble(const QString& key, const nlohmann::ordered_json& message, bool pending,
                                 QWidget* parent) {
    namespace ak = account_keys;
    DirectoryController& directory = m_controller->directory();
    SignedInAccount& signedIn = m_controller->account();
    BubbleContext context;
    context.dh = signedIn.keys.get();
    context.postParser = m_postParser;
    QPointer<ChatScreen> self(this);
    context.showNotice = [self](const QString& text) {
        if (self) self->showNotice(text);
    };
    // A click on a quote opens the same chat again at the quoted sequence, which brings a new pane
    // through showChat().
    context.onQuote = [self, key](qint64 sequence) {
        if (self) self->m_controller->openChat(key, sequence);
    };
    // Returns the task of the actions instead of being a coroutine. The key goes along as the
    // source chat, unlike for a deep link.
    context.onAction = [self, key](QString link) -> QCoro::Task<void> {
        if (!self) return nothing();
        return self->m_chatActions->handleActionTask(std::move(link), key);
    };
    QPointer<ChatActions> actions(m_chatActions);
    context.onKeys = [actions, key](QString step) -> QCoro::Task<void> {
        // Not a coroutine itself: the task belongs to the actions, which check their own life.
        if (actions) return actions->messageKeys(key, std::move(step));
        return nothing();
    };
    // Read once per bubble, which is why setAutoImages() asks for a rebuild after a change.
    context.autoImages = directory.autoImages(key);
    // Without a host the callback stays empty.
    if (m_host) {
        QPointer<DesktopHost> host = m_host;
        context.openAttachment = [host](QByteArray bytes, QString name) -> QCoro::Task<void> {
            // Here the host existed when the bubble was built but has gone since. The task fails
            // with ClosedError instead of finishing, so the caller does not take the attachment as
            // opened.
            if (!host) return failedTask<void>(std::make_exception_ptr(ClosedError()));
            return host->openAttachment(std::move(bytes), std::move(name));
        };
    }
    const std::function<AudioPlayer*(QObject*)> players = m_audioPlayers;
    // base is a copy of the context as it stands at this point. It holds the fields set above, but
    // neither voicePlayer itself nor what follows, such as the sender label and the report
    // callback. A field the voice view needs must therefore be set before this statement.
    context.voicePlayer = [players, base = context](const nlohmann::ordered_json& voice, QWidget* owner) -> QWidget* {
        return new VoiceBubbleView(base, voice, players, owner);
    };
    std::optional<ChatEntry> entry;
    try {
        entry = directory.entry(key);
    } catch (const StateError&) {
        // A chat the directory no longer knows: a bubble without chat details.
    }
    const QString sender = message_record::text(message, ak::kSenderId);
    if (entry) context.wide = entry->type == QLatin1String("channel");
    // The order decides the label: a deleted account wins even in a channel, a channel shows its
    // own title instead of the author, and a group shows the sender's name. In other chats the
    // label is left unset.
    if (isFromDeletedAccount(message)) {
        context.senderLabel = l10n::tr("safety_deleted_user");
    } else if (entry && entry->type == QLatin1String("channel")) {
        context.senderLabel = entry->title;
    } else if (entry && entry->type == QLatin1String("group")) {
        context.senderLabel = directory.name(sender);
    }
    if (pending) {
        // Counted from this device's send, so a bubble built again later does not wait anew.
        std::optional<QDateTime> since;
        if (m_composerController) {
            const auto& sentAt = m_composerController->sentAt();
            // Matched by the client message id. Without a match since stays empty, and the pending
            // mark gets no send time.
            const auto it = sentAt.constFind(message_record::text(message, ak::kClientMessageId));
            if (it != sentAt.constEnd()) since = *it;
        }
        std::function<void()> retry;
        // The choice is fixed when the bubble is built, so render() has the pending bubbles
        // rebuilt whenever this flag changes.
        if (m_controller->state().outboxPending) {
            QPointer<ChatScreenController> controller(m_controller);
            retry = [controller] {
                if (controller) controller->retrySend();
            };
        }
        // Captures copies of the time and the retry callback, so the mark can be made without the
        // screen.
        context.pendingStatus = [since, retry](const nlohmann::ordered_json&, QWidget* parent) -> QWidget* {
            return new PendingStatus(since, retry, parent);
        };
    }
    if (!pending) {
        const std::shared_ptr<ApiTransport> transport = signedIn.transport;
        if (entry && !entry->chatId.isEmpty()) {
            // record below points into this collection, so the shared pointer has to live until
            // the link is made. A chat without a record gets no link.
            const std::shared_ptr<const ChatRecords> records = directory.records();
            if (const nlohmann::ordered_json* record = records->find(entry->chatId))
                context.shareLink = communityShareLink(*record, QUrl(transport->origin()));
        }
        // The target is worked out now and stored in the callback, so the click does not depend on
        // the message still being around.
        context.onReport = [self, transport, target = messageReportTarget(message)] {
            if (self) launch(self.data(), reportMessage(self.data(), transport, target), &ignoreFailure);
        };
        // The user's own messages offer no blocking.
        if (sender != m_controller->state().userId) {
            context.onBlock = [self, transport, sender] {
                if (self) launch(self.data(), blockSender(self.data(), transport, sender), &ignoreFailure);
            };
        }
    }
    const bool writable = entry && entry->canWrite();
    // A reply needs a message that is already sent and not moderated, a chat the user may write
    // to, and a composer.
    if (!pending && writable && !isModerated(message) && m_composerController) {
        QPointer<ComposerController> composer(m_composerController);
        context.onReply = [composer, message] {
            // Tested at the click, since a send may have begun long after the bubble was built; a
            // reply asked for during a send is dropped.
            if (composer && !composer->state().sending)
                launch(composer.data(), composer->replyTo(message), &ignoreFailure);
        };
    }
    return new MessageBubble(std::move(context), message, parent);
}

// Takes the focus away before the chat is hidden, but only from a widget inside this screen; a
// separate window, such as a dialog over it, keeps its focus.
void ChatScreen::goBack() {
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    m_controller->showList();
}

ChatScreen::~ChatScreen() {
    // The views hold references into the controller's services (bubbles watch its processing results), and
    // children die in creation order, the controller first: take the views down while it still lives. They
    // go before the teardown too: its last drafts save may commit at once, and a pane that redrew then
    // would build widgets into a window that may be half destroyed.
    m_pane.clear();
    // Direct children only: a widget deletes its own children, so a deeper search would return
    // pointers that are already deleted by the time their turn comes.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    m_controller->dispose();
}

void ChatScreen::start() {
    // Handed over before the controller starts, so the offer is in place when its work begins. A
    // presentation without a preset bot passes none, which means no offer.
    if (m_presentation) m_chatActions->offerPresetBot(m_presentation->presetBot());
    m_controller->start();
}

// Returns an empty string while the list is showing, when no chat is open, or when the directory
// cannot give the entry. The Safety menu stays empty on that result.
QString ChatScreen::openPeer() const {
    const ChatScreenState& state = m_controller->state();
    if (state.showingList || state.openKey.isEmpty()) return {};
    try {
        return m_controller->directory().entry(state.openKey).peer;
    } catch (const std::exception&) {
        return {};
    }
}

void ChatScreen::fillMenu(QMenu* menu, ToolbarControl which) {
    // The menu is filled anew each time it opens, so the former chat's entries have to go first.
    menu->clear();
    const QString key = m_controller->state().openKey;
    if (key.isEmpty()) return;
    if (which == ToolbarControl::Safety) {
        const QString peer = openPeer();
        if (peer.isEmpty()) return;
        std::shared_ptr<ApiTransport> transport = m_controller->account().transport;
        QPointer<QWidget> self(this);
        QAction* report = menu->addAction(l10n::tr("safety_report"));
        report->setObjectName(QStringLiteral("safety_report"));
        // The peer is captured as the menu is filled, so the action concerns the chat whose menu
        // was opened even if another one opens meanwhile.
        connect(report, &QAction::triggered, this, [this, self, transport, peer] {
            ReportTarget target;
            target.userId = peer;
            launch(this, reportMessage(self, transport, target), &ignoreFailure);
        });
        QAction* block = menu->addAction(l10n::tr("safety_block"));
        block->setObjectName(QStringLiteral("safety_block"));
        connect(block, &QAction::triggered, this,
                [this, self, transport, peer] { launch(this, blockSender(self, transport, peer), &ignoreFailure); });
        return;
    }
    DirectoryController& directory = m_controller->directory();
    QAction* images = menu->addAction(l10n::tr("s089"));
    images->setObjectName(QStringLiteral("images"));
    images->setCheckable(true);
    images->setChecked(directory.autoImages(key));
    // Connected to triggered rather than toggled: setChecked() does not emit triggered, so filling
    // the menu does not write the setting back.
    connect(images, &QAction::triggered, this,
            [this, key](bool checked) { launch(this, setAutoImages(key, checked), &ignoreFailure); });
    // The community menu ends here; deleting the chat belongs to the chat menu alone.
    if (which != ToolbarControl::ChatMenu) return;
    QAction* remove = menu->addAction(l10n::tr("s067"));
    remove->setObjectName(QStringLiteral("delete"));
    connect(remove, &QAction::triggered, m_chatActions, [this, key] { m_chatActions->deleteChat(key); });
}

// Stores the setting, waits for that to finish and then rebuilds, because bubbles read the value
// as they are built. Taking key by value keeps it alive during the wait.
QCoro::Task<void> ChatScreen::setAutoImages(QString key, bool value) {
    QPointer<ChatScreen> self(this);
    QCoro::Task<void> setting = m_controller->directory().setAutoImages(key, value);
    co_await std::move(setting);
    // The screen may have been closed during the wait, so members are reached through the guarded
    // pointer afterwards.
    if (self) self->m_controller->rebuild();
}

// ChatActions supplies the callbacks except back, which needs the screen's own goBack().
DirectoryActions ChatScreen::directoryActions() {
    DirectoryActions actions = m_chatActions->directoryActions();
    QPointer<ChatScreen> self(this);
    actions.back = [self] {
        if (self) self->goBack();
    };
    return actions;
}

// Makes one hidden action per toolbar control and connects it. render() later shows and enables
// the ones that suit the state, so the actions themselves live as long as the screen and the
// edition's bar can share them.
void ChatScreen::buildToolbar() {
    for (const auto& [control, key] : toolbarControls()) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("action_") + key);
        action->setIcon(materialIcon(toolbarIcon(control, false)));
        action->setVisible(false);
        // A plain copy for the lambdas below, since C++17 does not let a lambda capture a
        // structured binding.
        const ToolbarControl which = control;
        switch (which) {
            case ToolbarControl::Sync:
                connect(action, &QAction::triggered, m_controller, &ChatScreenController::retrySend);
                break;
            case ToolbarControl::SignOut:
                connect(action, &QAction::triggered, m_controller, &ChatScreenController::signOut);
                break;
            case ToolbarControl::Keys:
                connect(action, &QAction::triggered, m_chatActions, &ChatActions::keys);
                break;
            case ToolbarControl::Pad:
                connect(action, &QAction::triggered, m_chatActions, &ChatActions::pad);
                break;
            case ToolbarControl::Call:
                connect(action, &QAction::triggered, this, &ChatScreen::startCall);
                break;
            case ToolbarControl::CallHistory:
                connect(action, &QAction::triggered, this,
                        [this] { launch(this, showCallHistory(this, m_controller->calls()), &ignoreFailure); });
                break;
            case ToolbarControl::Agents:
                connect(action, &QAction::triggered, m_chatActions, &ChatActions::agents);
                break;
            case ToolbarControl::Communities:
                connect(action, &QAction::triggered, m_chatActions, &ChatActions::communities);
                break;
            case ToolbarControl::CommunityInfo:
                connect(action, &QAction::triggered, m_chatActions,
                        [this] { m_chatActions->communityInfo(m_controller->state().openKey); });
                break;
            case ToolbarControl::Search:
                connect(action, &QAction::triggered, m_chatActions, [this] { m_chatActions->browseHistory(false); });
                break;
            case ToolbarControl::Media:
                connect(action, &QAction::triggered, m_chatActions, [this] { m_chatActions->browseHistory(true); });
                break;
            case ToolbarControl::Notifications:
                connect(action, &QAction::triggered, m_chatActions, &ChatActions::notificationSettings);
                break;
            case ToolbarControl::Settings: {
                // The settings screen holds the about and password rows; until
                // it is there they are a menu of their own.
                m_about = new QAction(this);
                m_password = new QAction(this);
                m_about->setObjectName(QStringLiteral("action_about_title"));
                m_password->setObjectName(QStringLiteral("action_password_change"));
                // Both actions are made and connected whether or not the menu is built, because
                // renderText() sets their texts in either case.
                connect(m_about, &QAction::triggered, m_chatActions, &ChatActions::about);
                connect(m_password, &QAction::triggered, m_chatActions, &ChatActions::changePassword);
                if (m_controller->pages().botSettings) {
                    connect(action, &QAction::triggered, m_chatActions, &ChatActions::settings);
                    break;
                }
                auto* menu = new QMenu(this);
                menu->setObjectName(QStringLiteral("settingsMenu"));
                menu->addAction(m_about);
                menu->addAction(m_password);
                // QMenu::addAction() does not take ownership, so the menu is made their parent
                // explicitly.
                m_about->setParent(menu);
                m_password->setParent(menu);
                action->setMenu(menu);
                break;
            }
            case ToolbarControl::AddContact:
                // The peer is looked up at the click and is an empty string when no peer can be
                // found.
                connect(action, &QAction::triggered, m_chatActions, [this] { m_chatActions->contact(openPeer()); });
                break;
            case ToolbarControl::Minimize:
                connect(action, &QAction::triggered, this, [this] {
                    // The host may be gone before the screen, so it is tested again at each click.
                    if (m_host) launch(this, m_host->minimize(), &ignoreFailure);
                });
                break;
            case ToolbarControl::Quit:
                connect(action, &QAction::triggered, this, [this] {
                    if (m_host) launch(this, m_host->quit(), &ignoreFailure);
                });
                break;
            case ToolbarControl::Safety:
            case ToolbarControl::CommunityMenu:
            case ToolbarControl::ChatMenu: {
                // The entries follow the open chat, so the menu is filled as it opens.
                auto* menu = new QMenu(this);
                menu->setObjectName(QStringLiteral("menu_") + key);
                connect(menu, &QMenu::aboutToShow, this, [this, menu, which] { fillMenu(menu, which); });
                action->setMenu(menu);
                // In the plain bar the button opens the menu itself, since InstantPopup does not
                // trigger the action. This serves a trigger from elsewhere, such as an edition's
                // bar given the same action, and opens the menu at the cursor.
                connect(action, &QAction::triggered, this, [action] {
                    if (QMenu* shown = action->menu()) shown->popup(QCursor::pos());
                });
                break;
            }
        }
        m_toolbar->addAction(action);
        m_actions.insert(control, action);
        if (action->menu()) {
            // The toolbar creates the button when the action is added, so it can only be looked up
            // after that. InstantPopup opens the menu on a single press.
            if (auto* button = qobject_cast<QToolButton*>(m_toolbar->widgetForAction(action)))
                button->setPopupMode(QToolButton::InstantPopup);
        }
    }
}

void ChatScreen::setListPane(QWidget* pane) {
    replaceSlot(m_listPane, pane, m_panesLayout);
}

void ChatScreen::setConversationPane(QWidget* pane) {
    replaceSlot(m_conversationPane, pane, m_columnLayout);
}

void ChatScreen::setComposer(QWidget* composer) {
    replaceSlot(m_composer, composer, m_columnLayout);
}

void ChatScreen::setCallPanel(QWidget* panel) {
    replaceSlot(m_callPanel, panel, m_bodyLayout);
}

// Puts widget in the place of slot, a reference to the member itself, keeping its index, stretch
// and object name. In the column, for example, the banner is 0, the draft error 1 and the pane 2
// with stretch 1, so a new pane returns to index 2 with stretch 1 and the composer stays below it.
// The old widget is deleted before this returns, and widget must not be null.
void ChatScreen::replaceSlot(QWidget*& slot, QWidget* widget, QBoxLayout* layout) {
    Q_ASSERT(widget);
    // Index and stretch are read before removeWidget(), after which the layout no longer knows the
    // old widget.
    const int index = layout->indexOf(slot);
    const int stretch = layout->stretch(index);
    layout->removeWidget(slot);
    // Copied out because the delete below takes the name with it.
    const QString name = slot->objectName();
    delete slot;
    slot = widget;
    slot->setObjectName(name);
    layout->insertWidget(index, slot, stretch);
    // The new widget has not been given its visibility or size limits yet; render() applies them
    // from the current state.
    render(m_controller->state());
}

bool ChatScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) {
        // Stored before render(), which chooses between one pane and two from it.
        m_bodyWidth = m_body->width();
        render(m_controller->state());
        // The notice lies outside the layouts and would otherwise keep its old position. A hidden
        // one is placed when next shown.
        if (m_notice->isVisible()) placeNotice();
    }
    // The event is only observed here; passing it on lets the body handle its own resize.
    return QWidget::eventFilter(watched, event);
}

// Gathers what toolbarItems() needs beyond the state. With no open chat, or one the directory does
// not know, the entry fields keep their defaults. The peer is given twice, as stored and trimmed.
ToolbarContext ChatScreen::toolbarContext(const ChatScreenState& state) const {
    ToolbarContext context;
    context.presentation = PresentationScope::of(this) != nullptr;
    context.desktopHost = m_controller->hasDesktopHost();
    if (!state.openKey.isEmpty()) {
        try {
            const ChatEntry entry = m_controller->directory().entry(state.openKey);
            context.entryPeer = entry.peer;
            context.entryChatId = entry.chatId;
            context.entryMode = entry.mode;
            context.entryCommunity = entry.community();
            context.peerAddress = entry.peer.trimmed();
        } catch (const StateError&) {
            // A chat the directory no longer knows: no chat controls.
        }
    }
    return context;
}

// Sets the whole frame from state instead of applying differences, so it can be called at any time
// and repeatedly, as replaceSlot() and the resize filter do.
void ChatScreen::render(const ChatScreenState& state) {
    const bool chatOpen = !state.showingList;
    m_back->setVisible(chatOpen);
    m_title->setText(QStringLiteral("Tarvo · ") + state.userId);
    m_statusLine->setText(l10n::tr(state.statusKey));

    const std::vector<ToolbarItem> items = toolbarItems(state, toolbarContext(state));
    // All actions are hidden first, so a control missing from items disappears without being
    // named.
    for (QAction* action : std::as_const(m_actions)) action->setVisible(false);
    for (const ToolbarItem& item : items) {
        QAction* action = m_actions.value(item.control);
        action->setVisible(true);
        action->setEnabled(item.enabled);
    }
    // The icon is rebuilt only when the flag flips, not on each render.
    if (state.notificationsActive != m_bellActive) {
        m_bellActive = state.notificationsActive;
        m_actions.value(ToolbarControl::Notifications)
            ->setIcon(materialIcon(toolbarIcon(ToolbarControl::Notifications, m_bellActive)));
    }
    renderAppBar(state, items);

    // Four cases follow from this. Wide with the list showing gives the list and the empty label;
    // wide with a chat gives the list and the column. Narrow gives the list alone or the column
    // alone.
    const bool both = showsBothPanes(m_bodyWidth);
    m_listPane->setVisible(both || state.showingList);
    if (both) {
        m_listPane->setFixedWidth(kListPaneWidth);
    } else {
        // setFixedWidth() sets both the minimum and the maximum, so both are reset here; otherwise
        // a list on its own would stay at kListPaneWidth instead of filling the body.
        m_listPane->setMinimumWidth(0);
        m_listPane->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_divider->setVisible(both);
    m_column->setVisible(chatOpen);
    if (m_pane) {
        m_pane->setChatShown(chatOpen);
        m_pane->setForeground(state.foreground);
        // The pending marks offer the retry only while the last flush failed.
        if (state.outboxPending != m_retryOffered) m_pane->timeline().rebuildPending();
    }
    // Stored after the comparison above, which needs the former value. It is kept up even without
    // a pane, since bubbles of a pane opened later read the current flag themselves.
    m_retryOffered = state.outboxPending;
    m_noChat->setVisible(both && state.showingList);

    m_banner->setVisible(state.connectionError);
    m_bannerText->setText(l10n::tr(state.refreshing ? "tools_reconnecting" : "tools_connection_error"));
    // Disabled while a refresh is already running, when the banner also changes its text.
    m_retry->setEnabled(!state.refreshing);
    m_draftError->setVisible(state.draftError.has_value());
    m_draftError->setText(state.draftError ? l10n::tr(*state.draftError) : QString());
    // No voice notes while a call is under way.
    if (m_composerView) m_composerView->setCallActive(state.hasCall);
}

// Describes the edition's bar as a value, compares it with the one showing and asks the
// presentation for a new bar only on a difference. Without a presentation the plain bar stays as
// it is.
void ChatScreen::renderAppBar(const ChatScreenState& state, const std::vector<ToolbarItem>& items) {
    if (!m_presentation) return;
    EditionBar bar{{}, state.showingList, {}, {}};
    // These are the same action objects as in the plain toolbar, so enabling or disabling one does
    // not by itself call for a new bar.
    for (const ToolbarItem& item : items) bar.actions.append(m_actions.value(item.control));
    if (state.showingList) {
        bar.title = m_presentation->title();
        bar.subtitle = state.userId + QStringLiteral(" · ") + l10n::tr(state.statusKey);
    } else {
        DirectoryController& directory = m_controller->directory();
        try {
            const ChatEntry entry = directory.entry(state.openKey);
            // A chat without a title falls back to the directory's name for the peer, looked up
            // without surrounding spaces.
            bar.title = entry.title.isEmpty() ? directory.name(entry.peer.trimmed()) : entry.title;
            if (entry.community()) {
                bar.subtitle = l10n::tr(entry.type == QLatin1String("channel") ? "s190" : "s191");
            } else {
                // The cloud mode has a translated text; other modes show in capitals, so "otp"
                // becomes "OTP".
                bar.subtitle = entry.mode == QLatin1String("cloud") ? l10n::tr("s060") : entry.mode.toUpper();
            }
        } catch (const StateError&) {
            // A chat the directory no longer knows: its key stands as the title.
            bar.title = state.openKey;
        }
    }
    // The edition's bar is built for its arguments, so a change means a new bar.
    if (m_editionBarShown == bar) return;
    QPointer<ChatScreen> self(this);
    QWidget* edition = m_presentation->appBar(
        bar.actions, bar.showingList,
        [self] {
            if (self) self->goBack();
        },
        bar.subtitle, bar.title, this);
    // Remembered even when the presentation returned no bar, so it is not asked again until
    // something in the description changes.
    m_editionBarShown = bar;
    if (m_editionBar) {
        // Gone from the frame now, not only once the event loop deletes it.
        m_editionBar->hide();
        // Deferred because a click in that very bar can lead here: back calls goBack(), the
        // controller changes its state, and render() runs while the bar is still handling the
        // click.
        m_editionBar->deleteLater();
    }
    m_editionBar = edition;
    // The plain bar returns whenever the presentation supplies none.
    m_plainBar->setVisible(!edition);
    if (edition) m_scaffoldLayout->insertWidget(0, edition);
}

// Sets the texts that depend on the language alone, then renders, because the status line, the
// banner and the draft error depend on the state as well. It runs at construction and on each
// language change.
void ChatScreen::renderText() {
    for (const auto& [control, key] : toolbarControls()) {
        QAction* action = m_actions.value(control);
        action->setText(l10n::tr(key));
        action->setToolTip(l10n::tr(key));
    }
    m_about->setText(l10n::tr("about_title"));
    m_password->setText(l10n::tr("password_change"));
    m_noChat->setText(l10n::tr("s113"));
    m_retry->setText(l10n::tr("tools_retry"));
    render(m_controller->state());
}

// The text is set before placing, because the size is measured from it. Starting the timer again
// restarts the full span: a notice at 0 ms followed by another at 3000 ms hides at 7000 ms.
// raise() keeps it above widgets added since.
void ChatScreen::showNotice(const QString& text) {
    m_notice->setText(text);
    placeNotice();
    m_notice->show();
    m_notice->raise();
    m_noticeTimer->start(kNoticeMs);
}

// Caps the width at kNoticeMaxWidth or at the screen less both margins, whichever is smaller, then
// centres the label just above the bottom margin. On a screen 1000 wide a label 400 wide starts at
// x = 300.
void ChatScreen::placeNotice() {
    m_notice->setMaximumWidth(std::min(kNoticeMaxWidth, width() - 2 * kPageMargin));
    // Must follow the new maximum and precede the move, which uses the resulting width and height.
    m_notice->adjustSize();
    m_notice->move((width() - m_notice->width()) / 2, height() - m_notice->height() - kPageMargin);
}

}  // namespace tarvo
