/*
 * Builds the settings page, in a full or an agents-only form, and the dialogs around it.
 * showBotSettings() pushes the page on a navigator, starts it and waits for its result; the back
 * button or a row's task emits closeRequested, which pops the page with that result. The
 * controller holds the bot state: buttons, cards and menus launch its coroutines, and stateChanged
 * leads to render(), which rebuilds the cards. The controller reaches the user through the
 * callbacks made by ui(). Widgets can go away while a coroutine waits, so code that touches them
 * after a co_await checks a QPointer first.
 */
#include "tarvo_messenger/bot_settings.h"

#include <QClipboard>
#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/about.h"
#include "tarvo_messenger/agent_store_native.h"
#include "tarvo_messenger/bot_client_context.h"
#include "tarvo_messenger/bots/bot_editor_dialog.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/connect/server_settings.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/keys/secret_text.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/language_setting.h"
#include "tarvo_messenger/password_settings.h"
#include "tarvo_messenger/safety/safety_keys.h"
#include "tarvo_messenger/safety/safety_settings.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/shell/short_notice.h"
#include "tarvo_messenger/shell/wrapped_label.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_row.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kMargin = kPageMargin;
constexpr int kSpacing = 8;

// Passed as the failure handler of the controller's tasks, whose errors the page draws from
// state().error. It holds no function, so calling it unchecked would throw std::bad_function_call.
const std::function<void(std::exception_ptr)> kNeverFails;

// A row of the settings list: an icon, a title in the current language and
// an optional line beneath.
ListRow* row(const QString& name, Icon icon, const char* titleKey, const QString& subtitle = {}) {
    auto* button = new ListRow(icon);
    button->setObjectName(name);
    button->setSupportingText(subtitle);
    // The headline is set from its key in this callback, so it can change with the language. The
    // supporting text above is set once and must not need translation, as with the server's
    // origin.
    l10n::followLanguage(button, [button, titleKey] { button->setHeadline(l10n::tr(titleKey)); });
    return button;
}

// A wrapped label whose text is key's, in the current language.
QLabel* liveLabel(const char* key, const QString& objectName = {}) {
    QLabel* label = wrappedLabel({}, objectName);
    l10n::followLanguage(label, [label, key] { label->setText(l10n::tr(key)); });
    return label;
}

QFrame* divider() {
    return makeDivider(nullptr);
}

// A card that reports a click anywhere outside its own buttons.
class BotCard : public QFrame {
public:
    // May be left empty; the card then ignores clicks.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must be inside the card, so pressing and then dragging out cancels the
        // click. The menu button accepts its own mouse events, which therefore do not arrive here.
        if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()) &&
            onClick) {
            onClick();
        }
        // onClick can lead to render(), which takes this card off the page. The object is still
        // used here, so render() has to put off its deletion.
        QFrame::mouseReleaseEvent(event);
    }
};

// A task that yields nothing, for openEditor to return when the page is gone. That callback is a
// plain lambda returning a task, so it cannot co_return by itself.
QCoro::Task<std::optional<nlohmann::ordered_json>> noEditor() {
    co_return std::nullopt;
}

// The returned function owns copies and keeps no reference to services, so it may outlive them.
// The host is looked up at the time of the call: a destroyed host reads as null, and since
// channels stays unset, botClientContext() then uses its fallback entries.
BotContextSource contextSource(const BotSettingsServices& services) {
    QPointer<DesktopHost> host = services.host;
    std::optional<QString> title = services.presentationTitle;
    return [host, title] {
        ClientContextPlatform platform;
        platform.host = host.data();
        return botClientContext(title, platform);
    };
}

}  // namespace

// The transport and the directory are dereferenced here and must not be null; the navigator and
// the host may be. No loading starts until start() is called.
BotSettingsScreen::BotSettingsScreen(bool agentsOnly, std::optional<ChatEntry> chat, std::optional<ActionLink> link,
                                     BotSettingsServices services, QWidget* parent)
    : QWidget(parent), m_agentsOnly(agentsOnly), m_services(std::move(services)) {
    setObjectName(u"page"_s);
    setAttribute(Qt::WA_StyledBackground);
    // m_services must already be filled, because ui() and contextSource() draw on this page while
    // the controller is being made. The page is the controller's parent, so the two go together.
    m_controller = new BotSettingsController(std::move(chat), std::move(link), *m_services.transport,
                                             *m_services.directory, contextSource(m_services), ui(), this);

    auto* back = makeIconButton(Icon::ArrowBack, "key_back", u"settingsBack"_s, nullptr);
    auto* title = new QLabel;
    l10n::followLanguage(title, [title, agentsOnly] { title->setText(l10n::tr(agentsOnly ? "s239" : "s085")); });
    title->setObjectName(u"settingsTitle"_s);
    setTextStyle(title, TextStyle::TitleLarge);
    // With an ignored width hint a long translated title cannot force the window wider; the label
    // takes whatever space the two buttons leave.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_refresh = makeIconButton(Icon::Refresh, "s237", u"settingsRefresh"_s, nullptr);
    auto* appBar = new QHBoxLayout;
    appBar->setContentsMargins(4, 12, 4, 12);
    appBar->setSpacing(4);
    appBar->addWidget(back);
    appBar->addWidget(title, 1);
    appBar->addWidget(m_refresh);

    auto* content = new QWidget;
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, kSpacing, 0, kMargin);
    outer->setSpacing(0);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    outer->addLayout(rows);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    column->setSpacing(kSpacing);
    outer->addLayout(column);
    // In agents-only mode this block is skipped, so rows stays an empty layout and the bot section
    // comes first.
    if (!agentsOnly) {
        auto* language = new LanguageSetting;
        connect(language, &LanguageSetting::noticeRaised, this, &BotSettingsScreen::noticeRaised);
        auto* languageRow = new QHBoxLayout;
        languageRow->setContentsMargins(kMargin, 0, kMargin, kSpacing);
        languageRow->addWidget(language);
        rows->addLayout(languageRow);
        ListRow* safetyRow = row(u"settingsSafety"_s, Icon::Shield, "safety_title");
        ListRow* aboutRow = row(u"settingsAbout"_s, Icon::Info, "about_title");
        ListRow* passwordRow = row(u"settingsPassword"_s, Icon::Password, "password_change");
        // The origin shown is the one at construction. It needs no refresh, since choosing a
        // different server closes the page in server().
        ListRow* serverRow = row(u"settingsServer"_s, Icon::Dns, "s238", m_services.transport->origin());
        serverRow->setTrailingIcon(Icon::Edit);
        // Full-width rows: the list's own inset is in each row.
        for (ListRow* button : {safetyRow, aboutRow, passwordRow, serverRow}) rows->addWidget(button);
        rows->addWidget(divider());
        // The four row tasks run with the page as their context and report exceptions to
        // showFailure(), unlike the controller's tasks.
        connect(safetyRow, &QPushButton::clicked, this,
                [this] { launch(this, safety(), &BotSettingsScreen::showFailure); });
        connect(aboutRow, &QPushButton::clicked, this,
                [this] { launch(this, about(), &BotSettingsScreen::showFailure); });
        connect(passwordRow, &QPushButton::clicked, this,
                [this] { launch(this, password(), &BotSettingsScreen::showFailure); });
        connect(serverRow, &QPushButton::clicked, this,
                [this] { launch(this, server(), &BotSettingsScreen::showFailure); });
    }
    // A chat without a title is shown by its peer. The chat is read from the controller because
    // the parameter was moved into it above.
    if (const std::optional<ChatEntry>& entry = m_controller->chat()) {
        auto* chatTitle = wrappedLabel(entry->title.isEmpty() ? entry->peer : entry->title, u"settingsChat"_s);
        setTextStyle(chatTitle, TextStyle::TitleLarge);
        column->addWidget(chatTitle);
    }
    auto* heading = liveLabel("s239");
    setTextStyle(heading, TextStyle::TitleMedium);
    column->addWidget(heading);
    column->addWidget(liveLabel("s240"));
    column->addWidget(liveLabel("s241"));
    auto* store = new QPushButton;
    l10n::followLanguage(store, [store] { store->setText(l10n::tr("agent_store")); });
    store->setObjectName(u"settingsAgentStore"_s);
    setButtonKind(store, ButtonKind::Text, Icon::OpenInNew);
    m_add = new QPushButton;
    l10n::followLanguage(m_add, [add = m_add] { add->setText(l10n::tr("s242")); });
    m_add->setObjectName(u"settingsAddBot"_s);
    setButtonKind(m_add, ButtonKind::Filled, Icon::Add);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kSpacing);
    buttons->addWidget(m_add);
    buttons->addWidget(store);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_progress = new QProgressBar;
    m_progress->setObjectName(u"settingsProgress"_s);
    // An equal minimum and maximum of 0 makes the bar a moving busy indicator without a
    // percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    column->addWidget(m_progress);
    m_error = wrappedLabel({}, u"error"_s);
    m_error->setProperty("role", u"error"_s);
    column->addWidget(m_error);
    m_empty = liveLabel("s243", u"settingsNoBots"_s);
    column->addWidget(m_empty);
    // This help line is added once, when the page is built for a chat; render() does not touch it.
    if (m_controller->chat()) column->addWidget(liveLabel("tools_ai_scope_help", u"settingsScopeHelp"_s));
    m_cards = new QWidget;
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(kSpacing);
    column->addWidget(m_cards);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    limitPageWidth(scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(appBar);
    layout->addWidget(scroll, 1);

    // Going back closes with no result, which showBotSettings() returns as nullopt.
    connect(back, &QToolButton::clicked, this, [this] { Q_EMIT closeRequested(std::nullopt); });
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { launch(m_controller, m_controller->load(), kNeverFails); });
    connect(m_add, &QPushButton::clicked, this,
            [this] { launch(m_controller, m_controller->edit(std::nullopt), kNeverFails); });
    // The store has its own failure notice, so its handler ignores the exception's type and does
    // not go through showFailure().
    connect(store, &QPushButton::clicked, this, [this] {
        launch(this, agentStore(), [this](std::exception_ptr) { Q_EMIT noticeRaised(l10n::tr("agent_store_error")); });
    });
    connect(m_controller, &BotSettingsController::stateChanged, this, &BotSettingsScreen::render);
    // The cards and the error line are drawn from the state in the language of the moment.
    connect(&l10n::language(), &l10n::Language::changed, this, &BotSettingsScreen::render);
    // Draws the initial state at once, so that the error line, progress bar and empty text have
    // the right visibility before the first stateChanged.
    render();
}

void BotSettingsScreen::start() {
    // A second call does nothing, so the first load and the linked editor cannot be started twice.
    if (m_started) return;
    m_started = true;
    launch(m_controller, m_controller->start(), kNeverFails);
}

// Called from the constructor before m_controller is assigned, so it must not use the controller.
// The callbacks hold the page weakly, because the controller's coroutines can call them after a
// wait, when the page may be gone.
BotSettingsUi BotSettingsScreen::ui() {
    BotSettingsUi ui;
    QPointer<BotSettingsScreen> page(this);
    ui.confirm = [page](QString action, BotRecord record) {
        // A vanished page is passed on as a null context. showBotCredentials() returns at once for
        // null, while confirmBotChange() hands it to confirmQuestion().
        return confirmBotChange(page.data(), std::move(action), std::move(record));
    };
    ui.showCredentials = [page](std::shared_ptr<BotCredentials> credentials) {
        return showBotCredentials(page.data(), std::move(credentials));
    };
    ui.openEditor = [page](std::optional<BotRecord> bot, std::optional<ActionLink> link) {
        // The editor needs the page's services, so a missing page has to be caught before they are
        // dereferenced.
        if (!page) return noEditor();
        return openBotEditor(page, std::move(bot), std::move(link), *page->m_services.transport,
                             botChatChoices(*page->m_services.directory), contextSource(page->m_services));
    };
    return ui;
}

// Runs on state changes and on language changes. It rebuilds the cards in full instead of updating
// them, so nothing may keep a pointer to a card between two calls.
void BotSettingsScreen::render() {
    const BotSettingsState& state = m_controller->state();
    const QList<BotRecord> shown = m_controller->shown();
    m_refresh->setEnabled(!state.busy);
    m_add->setEnabled(!state.busy);
    m_progress->setVisible(state.busy);
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error ? l10n::tr(*state.error) : QString());
    // While a load is running, an empty list is not yet known to be empty, so the text waits until
    // the controller is idle.
    m_empty->setVisible(shown.isEmpty() && !state.busy);
    // takeAt(0) removes the first item and gives null when the layout is empty, which ends the
    // loop.
    while (QLayoutItem* item = m_cardsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: the click that led here may still run inside it.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands over the layout item. Deleting it leaves the widget alone, which is why
        // the widget is dealt with separately above.
        delete item;
    }
    for (const BotRecord& record : shown) m_cardsLayout->addWidget(card(record, state.busy));
}

// Makes one card from a copy of the record's present values. Its texts are translated here once,
// not through followLanguage, and so depend on render() to be rebuilt in a new language.
QWidget* BotSettingsScreen::card(const BotRecord& record, bool busy) {
    auto* frame = new BotCard;
    frame->setObjectName(u"card"_s);
    frame->setProperty("botId", record.id());
    frame->setEnabled(true);
    const std::optional<QStringList> permissions = record.permissions();
    const QString url = record.url();
    // Access to all personal chats replaces the count; otherwise a bot with three chat ids shows
    // "3". Missing permissions are counted as 0 in the subtitle below.
    const QString chats = record.allPersonalChats() ? l10n::tr("all_open") : QString::number(record.chatIds().size());
    const QString subtitle = l10n::tr("s244", {url.isEmpty() ? l10n::tr("no_webhook") : url, chats,
                                               QString::number(permissions ? permissions->size() : 0),
                                               botStatus(record) + u"\n"_s + botProcessingStatus(record)});
    auto* name = new QLabel(record.name());
    name->setObjectName(u"botCardName"_s);
    setTextStyle(name, TextStyle::TitleMedium);
    auto* details = wrappedLabel(subtitle, u"botCardDetails"_s);
    details->setProperty("role", u"caption"_s);
    auto* menuButton = makeIconButton(Icon::MoreVert, nullptr, u"botCardMenu"_s, nullptr);
    setIconButtonTooltip(menuButton, l10n::tr("s245", {record.name()}));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setEnabled(!busy);
    auto* menu = new QMenu(menuButton);
    QAction* editAction = menu->addAction(l10n::tr("s246"));
    // The label depends on whether the bot is enabled, but both labels lead to the same kBotToggle
    // change.
    QAction* toggleAction = menu->addAction(l10n::tr(record.enabled() ? "s075" : "s076"));
    QAction* rotateAction = menu->addAction(l10n::tr("s247"));
    QAction* deleteAction = menu->addAction(l10n::tr("s248"));
    editAction->setObjectName(u"botEdit"_s);
    toggleAction->setObjectName(u"botToggle"_s);
    rotateAction->setObjectName(u"botRotate"_s);
    deleteAction->setObjectName(u"botDelete"_s);
    menuButton->setMenu(menu);
    // The record is captured by value, so the action works on the bot as it was drawn, even after
    // the controller's list has been replaced. The word must be Latin-1 and outlive the
    // connection, since the pointer alone is captured.
    const auto changeOn = [this, record](QAction* action, const char* word) {
        connect(action, &QAction::triggered, this, [this, record, word] {
            launch(m_controller, m_controller->change(record, QString::fromLatin1(word)), kNeverFails);
        });
    };
    connect(editAction, &QAction::triggered, this,
            [this, record] { launch(m_controller, m_controller->edit(record), kNeverFails); });
    changeOn(toggleAction, kBotToggle);
    changeOn(rotateAction, kBotRotate);
    changeOn(deleteAction, kBotDelete);
    // A card that render() has detached is no longer a child of the page and can briefly outlive
    // it, so it holds the controller weakly.
    QPointer<BotSettingsController> controller(m_controller);
    frame->onClick = [controller, record] {
        // The menu button is disabled when a busy card is drawn, but the card itself stays
        // enabled; busy is therefore checked at the moment of the click.
        if (controller && !controller->state().busy) launch(controller, controller->edit(record), kNeverFails);
    };

    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(details);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(kMargin, 12, 4, 12);
    layout->addLayout(text, 1);
    layout->addWidget(menuButton, 0, Qt::AlignTop);
    return frame;
}

// Rethrows to find the type: an Error gives its own localised message, any other std::exception
// the general device text. The pointer must hold an exception.
void BotSettingsScreen::showFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const Error& failure) {
        Q_EMIT noticeRaised(l10n::localizedMessage(failure));
    } catch (const std::exception&) {
        Q_EMIT noticeRaised(l10n::tr("action_device_error"));
    }
}

QCoro::Task<void> BotSettingsScreen::safety() {
    QPointer<BotSettingsScreen> self(this);
    // Held weakly because the close handler below can run much later. Without a navigator the task
    // ends before the page is created, so nothing is left without an owner.
    QPointer<Navigator> navigator = m_services.navigator;
    if (!navigator) co_return;
    auto* page = new SafetySettings(*m_services.transport, m_services.openUrl);
    connect(page, &SafetySettings::closeRequested, navigator, [navigator, page](bool pending) {
        // Pops only while this page is on top; a repeated close request would otherwise remove the
        // page beneath it. The flag becomes the push's result.
        if (navigator && navigator->current() == page) navigator->pop(pending);
    });
    const QVariant result = co_await navigator->push(page);
    // The settings page may have been destroyed while the safety page was open. A true result
    // means deletion is pending, so this page closes as well and passes that on; false or no
    // result leaves it open.
    if (self && result.toBool()) {
        Q_EMIT closeRequested(QString::fromLatin1(safety_keys::kDeletionPendingResult));
    }
}

QCoro::Task<void> BotSettingsScreen::about() {
    ClientContextPlatform platform;
    platform.host = m_services.host.data();
    co_await showAppAbout(this, m_services.transport, platform);
}

QCoro::Task<void> BotSettingsScreen::password() {
    co_await showPasswordSettings(this, *m_services.transport);
}

// Cancelling, or confirming the origin already in use, leaves the page open. A different origin
// becomes the page's result, and whoever opened the page has to act on it; the transport is not
// changed here.
QCoro::Task<void> BotSettingsScreen::server() {
    QPointer<BotSettingsScreen> self(this);
    const QString origin = m_services.transport->origin();
    const std::optional<QString> chosen = co_await editServer(this, origin);
    if (self && chosen && *chosen != origin) Q_EMIT closeRequested(*chosen);
}

QCoro::Task<void> BotSettingsScreen::agentStore() {
    // The host may be null and is passed on as it is. A failure reaches the handler given to
    // launch() in the constructor.
    co_await openAgentStore(m_services.host.data(), nullptr);
}

QCoro::Task<bool> confirmBotChange(QWidget* context, QString action, BotRecord record) {
    // Any action other than kBotDelete gets the rotation wording. For a rotation, the body text
    // also depends on whether the bot connects automatically.
    const bool deleting = action == QLatin1StringView(kBotDelete);
    QCoro::Task<bool> asking =
        confirmQuestion(context, {u"confirmBotChange"_s, l10n::tr(deleting ? "s220" : "s221"),
                                  l10n::tr(deleting ? "s222" : (record.autoConnect() ? "s223" : "s224")),
                                  l10n::tr("s066"), l10n::tr(deleting ? "s225" : "s226")});
    co_return co_await std::move(asking);
}

QCoro::Task<void> showBotCredentials(QWidget* context, std::shared_ptr<BotCredentials> credentials) {
    if (!context || !credentials) co_return;
    // The dialog belongs to the window and can be destroyed with it during the wait below, so it
    // is held by a QPointer.
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(u"botCredentials"_s);
    dialog->setWindowTitle(l10n::tr("s216"));
    auto* title = new QLabel(l10n::tr("s216"), dialog);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->addWidget(wrappedLabel(l10n::tr("s217")));
    auto* json = new QLabel;
    json->setObjectName(u"botCredentialsJson"_s);
    // Plain text keeps the label from interpreting characters in the credentials as markup.
    json->setTextFormat(Qt::PlainText);
    json->setTextInteractionFlags(Qt::TextSelectableByMouse);
    {
        QString text = credentials->text();
        json->setText(text);
        wipeText(text);
    }
    column->addWidget(json);
    column->addStretch(1);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    auto* copy = makeButton(ButtonKind::Text, l10n::tr("s218"), dialog);
    copy->setObjectName(u"copy"_s);
    setButtonKind(copy, ButtonKind::Text, Icon::ContentCopy);
    auto* close = makeButton(ButtonKind::Text, l10n::tr("s219"), dialog);
    close->setObjectName(u"close"_s);
    auto* layout = new QVBoxLayout(dialog);
    styleDialog(dialog, layout, title);
    layout->addWidget(title);
    layout->addWidget(scroll, 1);
    layout->addLayout(dialogActions({copy, close}));
    // The handler shares ownership of the credentials, so copying can be repeated while the dialog
    // exists; the text is fetched anew for each click.
    QObject::connect(copy, &QPushButton::clicked, dialog, [credentials] {
        // The user asked for it; the clipboard is theirs from here.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            QString text = credentials->text();
            clipboard->setText(text);
            wipeText(text);
        }
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    co_await openDialog(dialog);
    // The label is inside the dialog, so it may be touched only if the dialog survived. Closing a
    // dialog does not delete it, hence the explicit deleteLater().
    if (dialog) {
        json->clear();
        dialog->deleteLater();
    }
}

QCoro::Task<std::optional<QString>> showBotSettings(Navigator* navigator, bool agentsOnly,
                                                    std::optional<ChatEntry> chat, std::optional<ActionLink> link,
                                                    BotSettingsServices services) {
    if (!navigator) co_return std::nullopt;
    QPointer<Navigator> nav(navigator);
    // The caller may leave the navigator unset; the safety page is then pushed on the same
    // navigator as this page.
    if (!services.navigator) services.navigator = navigator;
    auto* page = new BotSettingsScreen(agentsOnly, std::move(chat), std::move(link), std::move(services));
    QObject::connect(page, &BotSettingsScreen::closeRequested, navigator,
                     [nav, page](const std::optional<QString>& result) {
                         // A request from a page that is no longer on top is ignored. An absent
                         // result travels as an invalid QVariant, so it stays distinct from an
                         // empty string.
                         if (nav && nav->current() == page) nav->pop(result ? QVariant(*result) : QVariant());
                     });
    QObject::connect(page, &BotSettingsScreen::noticeRaised, page,
                     [page](const QString& text) { showShortNotice(page, text); });
    // The push begins here but completes when the page is popped. Awaiting it at once would hold
    // back start() until the page had closed, so the task is kept and awaited after the start.
    QCoro::Task<QVariant> pushing = navigator->push(page);
    page->start();
    const QVariant result = co_await std::move(pushing);
    // Turns the invalid QVariant of a plain close back into nullopt; toString() alone would give
    // an empty string that looks like a result.
    if (!result.isValid() || result.isNull()) co_return std::nullopt;
    co_return result.toString();
}

}  // namespace tarvo
