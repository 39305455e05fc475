/*
 * Runs what the user starts from the chat screen: dialogs and pages for contacts, chats, keys,
 * communities, bots, settings and history, and links that carry an action. Methods that have to
 * wait for the user launch a coroutine tied to this object, and its errors come back to a handler
 * that raises a notice. A task shows its dialog, awaits it, then checks that this object still
 * lives, and where it goes on to act on a chat also that the screen is shown, before it touches
 * the controller. Dialogs, pages and controllers can go during an await, so guarded pointers are
 * tested again after it.
 */
#include "tarvo_messenger/chat/chat_actions.h"

#include <QCoroTask>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "message_pipeline/async/completion.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/about.h"
#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/actions/community_join.h"
#include "tarvo_messenger/agent_store_native.h"
#include "tarvo_messenger/bot_client_context.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/chat_tools/history_browser.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/contact_dialog.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/directory/directory_actions.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/new_chat_dialog.h"
#include "tarvo_messenger/notifications/notifications.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/otp_dialog.h"
#include "tarvo_messenger/password_settings.h"
#include "tarvo_messenger/preset_bot_offer.h"
#include "tarvo_messenger/preset_bot_prompt.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

// Stands in the same list as real chat keys in chooseContactChat, and openContactTask compares the
// result with it, so it must never equal a chat's key.
constexpr char kNewChatOption[] = "new";

// The open chat's entry, none while the list shows or for a chat the
// directory no longer knows.
std::optional<ChatEntry> openEntry(ChatScreenController& controller) {
    const ChatScreenState& state = controller.state();
    if (state.showingList || state.openKey.isEmpty()) return std::nullopt;
    try {
        return controller.directory().entry(state.openKey);
    } catch (const StateError&) {
        // A StateError from the lookup means no entry here; other exceptions pass on to the
        // caller.
        return std::nullopt;
    }
}

// The match is exact and case-sensitive; an empty or unknown mode falls through to the text of
// s061.
QString modeName(const QString& mode) {
    if (mode == QLatin1String("otp")) return QStringLiteral("OTP");
    if (mode == QLatin1String("dh")) return QStringLiteral("DH");
    if (mode == QLatin1String("cloud")) return l10n::tr("s060");
    return l10n::tr("s061");
}

// The contact's chats, one option each, and "s062" last; the chosen chat's
// key, kNewChatOption, or none when dismissed.
QCoro::Task<std::optional<QString>> chooseContactChat(QWidget* context, QString title, QStringList keys,
                                                      QStringList labels) {
    // The strings and lists are parameters by value, so the coroutine frame keeps its own copies
    // across the await below.
    if (!context) co_return std::nullopt;
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("contactChats"));
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    styleDialog(dialog, layout, heading);
    layout->setSpacing(0);
    layout->addWidget(heading);
    layout->addSpacing(16);
    // Both lists grow by one together, because index i reads a label here and the same index picks
    // the key at the end. A contact with no chats still gets a dialog, with this single option.
    keys.append(QString::fromLatin1(kNewChatOption));
    labels.append(l10n::tr("s062"));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        auto* option = new QPushButton(labels.at(i), dialog);
        option->setObjectName(QStringLiteral("contactChatOption"));
        option->setProperty("listItem", true);
        // The last index is the new-chat option: with two chats there are three keys, so i = 2
        // gets the AddComment icon.
        option->setIcon(materialIcon(i + 1 == keys.size() ? Icon::AddComment : Icon::ChatBubbleOutline));
        option->setIconSize(QSize(kIconSize, kIconSize));
        option->setMinimumHeight(56);
        layout->addWidget(option);
        // Result codes above Rejected (0) name the option.
        const int code = static_cast<int>(i) + 1;
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
    }
    // The dialog's parent is the window, not context, so it could outlive the screen; rejecting it
    // then ends the await with no choice.
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    const int result = co_await openDialog(dialog);
    // The window may have deleted the dialog during the await, which leaves the pointer null.
    // deleteLater waits for the event loop, so a dialog still inside its own signal is not
    // destroyed under it.
    if (dialog) dialog->deleteLater();
    // With three options the codes 1 to 3 map to keys 0 to 2; 0 is a dismissal, and the upper
    // bound keeps the index inside the list.
    if (result <= 0 || result > keys.size()) co_return std::nullopt;
    co_return keys.at(result - 1);
}

// The deletion question of a chat with name; true only for "s067".
QCoro::Task<bool> confirmChatDeletion(QWidget* context, QString name) {
    QCoro::Task<bool> asking = confirmQuestion(context, {QStringLiteral("confirmChatDeletion"), l10n::tr("s064"),
                                                         l10n::tr("s065", {name}), l10n::tr("s066"), l10n::tr("s067")});
    co_return co_await std::move(asking);
}

// The controller counts an offer as done once it completes, so an attempt
// that neither installed nor declined the bot fails, and the next cycle 30 s
// on tries again.
QCoro::Task<void> offerUntilSettled(QPointer<PresetBotOffer> offer) {
    // An offer that is gone, here or after the await, completes without an error, so the
    // controller counts it as done and does not retry.
    if (!offer) co_return;
    co_await offer->offerOnce();
    if (offer && !offer->settled()) throw StateError("Preset bot not settled");
}

// Gives offerPresetBot's callback a task of the same type when the offer no longer exists; it
// completes without waiting.
QCoro::Task<void> noOffer() {
    co_return;
}

// Lets the join confirmation in runAction answer no while staying a plain lambda that returns a
// task. As a coroutine it would read its captures through the lambda object, which would then have
// to outlive the await.
QCoro::Task<bool> declined() {
    co_return false;
}

// The window's route stack above widget, if any.
Navigator* navigatorOf(QWidget* widget) {
    // The search starts at widget itself and stops at the nearest navigator; a null widget gives
    // null.
    for (QWidget* parent = widget; parent; parent = parent->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(parent)) return navigator;
    }
    return nullptr;
}

// Shows the page over context until it asks to close: as a page of the
// window's navigator, or as a window of its own where there is none. Takes
// the page; completes once it is gone from view.
QCoro::Task<void> showPage(QWidget* context, HistoryBrowser* page) {
    QPointer<HistoryBrowser> shown(page);
    if (QPointer<Navigator> navigator = navigatorOf(context)) {
        // The page pops itself only while it is on top; otherwise the request would remove
        // whatever page covers it. The connection is made before the push, so an early request is
        // not lost.
        QObject::connect(page, &HistoryBrowser::closeRequested, navigator, [navigator, shown] {
            if (navigator && shown && navigator->current() == shown) navigator->pop();
        });
        co_await navigator->push(page);
        co_return;
    }
    QWidget* window = context->window();
    // As a Qt::Window child the page is a window of its own, yet it is still destroyed with its
    // parent window. setParent hides the widget, which is why show() must follow.
    page->setParent(window, Qt::Window);
    // Closing must delete the page, since the wait below ends on destroyed; a page that was merely
    // hidden would leave the caller waiting.
    page->setAttribute(Qt::WA_DeleteOnClose);
    // Done when the page asks to close or goes with its window, whichever is first.
    Completion gone;
    QObject::connect(page, &HistoryBrowser::closeRequested, page, &QWidget::close);
    // Captured by value, since the page can outlive this coroutine's frame. The connection has no
    // context object and ends with the page.
    QObject::connect(page, &QObject::destroyed, [gone]() mutable {
        if (!gone.isCompleted()) gone.complete();
    });
    page->resize(window->size());
    page->show();
    co_await gone.wait();
}

// The notification switch: status, help text, and on or off; both buttons
// wait while a change runs.
class NotificationSettingsDialog : public QDialog {
public:
    // Notifications may be absent: the dialog then opens with no status line and a disabled
    // toggle. The last render() sets texts and visibility before the dialog is first shown.
    NotificationSettingsDialog(QWidget* parent, ChatScreenController& controller)
        : QDialog(parent), m_controller(&controller), m_notifications(controller.notifications()) {
        setObjectName(QStringLiteral("notificationSettings"));
        setWindowTitle(l10n::tr("s071"));
        auto* title = new QLabel(l10n::tr("s071"), this);
        m_status = new QLabel(this);
        m_status->setObjectName(QStringLiteral("notificationStatus"));
        m_status->setWordWrap(true);
        auto* help = new QLabel(l10n::tr("s072"), this);
        help->setWordWrap(true);
        help->setProperty("role", QStringLiteral("caption"));
        m_progress = new QProgressBar(this);
        // A range of 0 to 0 makes Qt draw a moving busy bar without a percentage, as the change
        // has no measurable progress.
        m_progress->setRange(0, 0);
        m_progress->setTextVisible(false);
        m_progress->setMaximumHeight(4);
        m_close = makeButton(ButtonKind::Text, l10n::tr("s073"), this);
        m_close->setObjectName(QStringLiteral("close"));
        m_toggle = new QPushButton(this);
        m_toggle->setObjectName(QStringLiteral("toggle"));
        m_toggle->setDefault(true);
        auto* layout = new QVBoxLayout(this);
        styleDialog(this, layout, title);
        layout->setSpacing(12);
        layout->addWidget(title);
        layout->addWidget(m_status);
        layout->addWidget(help);
        layout->addWidget(m_progress);
        layout->addLayout(dialogActions({m_close, m_toggle}));
        connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
        connect(m_toggle, &QPushButton::clicked, this, [this] {
            // toggle() reports its own failures in the status line.
            launch(this, toggle(), std::function<void(std::exception_ptr)>());
        });
        // Changes made elsewhere show up while the dialog is open, also in the middle of a toggle.
        if (m_notifications) connect(m_notifications, &Notifications::changed, this, [this] { render(); });
        render();
    }

    // Escape, the window's close button and the Close button all arrive here, so a running change
    // keeps the dialog open until toggle() clears m_busy.
    void reject() override {
        if (!m_busy) QDialog::reject();
    }

private:
    // Switches to the opposite of the state read at the start. The dialog, the controller and the
    // notifications may each vanish during an await, so local guarded pointers are used until self
    // has been checked.
    QCoro::Task<void> toggle() {
        if (m_busy || !m_notifications) co_return;
        QPointer<NotificationSettingsDialog> self(this);
        // A copy on the coroutine's frame, because m_notifications cannot be read once the dialog
        // is gone.
        QPointer<Notifications> notifications(m_notifications);
        m_busy = true;
        // Shows the progress bar and disables both buttons before the first await, so no second
        // change can be started.
        render();
        bool failed = false;
        try {
            if (notifications->active()) {
                // Without toasts an incoming call could not ring, so a running call ends too.
                if (m_controller) co_await m_controller->endCall();
                // Runs after the call has ended; if endCall throws, this step is skipped and
                // notifications stay on.
                if (notifications) co_await notifications->disable();
            } else {
                co_await notifications->enable();
            }
        } catch (const std::exception&) {
            failed = true;
        }
        // Reported even when the dialog has gone, since the failure belongs to the notifications
        // object and not to this window.
        if (failed && notifications) notifications->changeFailed();
        // Must come before the members below are touched.
        if (!self) co_return;
        m_busy = false;
        render();
    }

    // Derives the whole display from m_notifications and m_busy, so a caller changes the state
    // first and then calls this; no widget is updated elsewhere after construction.
    void render() {
        const bool active = m_notifications && m_notifications->active();
        m_status->setText(m_notifications ? m_notifications->status() : QString());
        m_status->setVisible(!m_status->text().isEmpty());
        m_progress->setVisible(m_busy);
        // The button names what a click will do, not the present state: s075 while active, s076
        // while not.
        m_toggle->setText(l10n::tr(active ? "s075" : "s076"));
        m_toggle->setEnabled(!m_busy && m_notifications);
        m_close->setEnabled(!m_busy);
    }

    // Guarded, because the dialog hangs on the window and can outlive the screen's controller.
    QPointer<ChatScreenController> m_controller;
    QPointer<Notifications> m_notifications;
    // True from the start of toggle() until its awaits end; it blocks reject() and a second
    // toggle().
    bool m_busy = false;
    QLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_toggle = nullptr;
};

}  // namespace

// The screen becomes the QObject parent, so this object dies with it and the running tasks see
// their self pointer turn null. The controller is used by reference and must stay alive as long as
// this object does.
ChatActions::ChatActions(QWidget* screen, ChatScreenController& controller, DesktopHost* host, UrlOpener openUrl)
    : QObject(screen), m_controller(controller), m_host(host), m_openUrl(std::move(openUrl)) {}

// The cast rests on the constructor taking a QWidget as parent; moving this object under a plain
// QObject would break it.
QWidget* ChatActions::screen() const {
    return static_cast<QWidget*>(parent());
}

// Each callback checks self, because the receiver may keep the set longer than this object lives.
DirectoryActions ChatActions::directoryActions() {
    QPointer<ChatActions> self(this);
    // The members are filled by position, and several callbacks take a single string, so swapping
    // two, such as deleteContact and deleteChat, would still compile and then delete the wrong
    // thing.
    return DirectoryActions{
        m_controller.directory(),
        [self](const QString& key, std::optional<qint64> sequence) {
            if (self) self->openPeer(key, sequence);
        },
        [self](const QString& peerId) {
            if (self) self->openContact(peerId);
        },
        [self](const QString& peerId) {
            if (self) self->deleteContact(peerId);
        },
        [self](const QString& key) {
            if (self) self->deleteChat(key);
        },
        [self](const std::optional<QString>& peerId) {
            if (self) self->contact(peerId);
        },
        [self] {
            if (self) self->newChat();
        },
        [self](const QString& text) {
            if (self) Q_EMIT self->noticeRaised(text);
        },
        // Back belongs to the frame, which fills it in.
        {},
    };
}

// The common last step of the tasks that end in a chat. A sequence is passed when a particular
// message was chosen, as browseHistoryTask does; the other tasks here give the key alone.
void ChatActions::openPeer(const QString& key, std::optional<qint64> sequence) {
    m_controller.openChat(key, sequence);
}

// Errors from the link itself are caught and shown inside handleActionTask, so showFailure
// receives what escapes outside that block.
void ChatActions::handleAction(QString link, std::optional<QString> sourceChat) {
    launch(this, handleActionTask(std::move(link), std::move(sourceChat)), &ChatActions::showFailure);
}

void ChatActions::communities() {
    launch(this, communitiesTask(), &ChatActions::showFailure);
}

void ChatActions::communityInfo(QString key) {
    launch(this, communityInfoTask(std::move(key)), &ChatActions::showFailure);
}

// Where no bot settings page is supplied, the agent store opens instead; agentsTask would end
// without showing anything.
void ChatActions::agents() {
    if (!m_controller.pages().botSettings) {
        agentStore();
        return;
    }
    launch(this, agentsTask(), &ChatActions::showFailure);
}

void ChatActions::settings() {
    launch(this, settingsTask(), &ChatActions::showFailure);
}

void ChatActions::notificationSettings() {
    launch(this, notificationSettingsTask(), &ChatActions::showFailure);
}

void ChatActions::browseHistory(bool media) {
    launch(this, browseHistoryTask(media), &ChatActions::showFailure);
}

void ChatActions::contact(std::optional<QString> peerId) {
    launch(this, contactTask(std::move(peerId)), &ChatActions::showFailure);
}

void ChatActions::openContact(QString peerId) {
    launch(this, openContactTask(std::move(peerId)), &ChatActions::showFailure);
}

void ChatActions::newChat(QString address) {
    launch(this, newChatTask(std::move(address)), &ChatActions::showFailure);
}

void ChatActions::deleteContact(QString peerId) {
    launch(this, deleteContactTask(std::move(peerId)), &ChatActions::showFailure);
}

void ChatActions::deleteChat(QString key) {
    launch(this, deleteChatTask(std::move(key)), &ChatActions::showFailure);
}

void ChatActions::keys() {
    launch(this, keysTask(), &ChatActions::showFailure);
}

void ChatActions::pad() {
    launch(this, padTask(), &ChatActions::showFailure);
}

void ChatActions::about() {
    launch(this, aboutTask(), &ChatActions::showFailure);
}

void ChatActions::changePassword() {
    launch(this, passwordTask(), &ChatActions::showFailure);
}

// Uses its own handler, which shows one fixed text whatever the error was.
void ChatActions::agentStore() {
    launch(this, agentStoreTask(), &ChatActions::showAgentStoreFailure);
}

void ChatActions::offerPresetBot(std::optional<PresetBot> bot) {
    // Once per screen: an offer may be awaited while it asks.
    if (!bot || m_presetOffer) return;
    SignedInAccount& account = m_controller.account();
    QPointer<DesktopHost> host = m_host;
    QPointer<ChatScreenController> controller(&m_controller);
    // Built anew at each call, so the title is the one current at that moment; a host or
    // controller that has gone leaves its field empty.
    auto context = [host, controller] {
        ClientContextPlatform platform;
        platform.host = host.data();
        std::optional<QString> title;
        if (controller) title = controller->presentationTitle();
        return botClientContext(std::move(title), platform);
    };
    QPointer<QWidget> asker(screen());
    // An empty UrlOpener would throw when called, so a function that does nothing takes its place.
    UrlOpener openUrl = m_openUrl ? m_openUrl : [](const QUrl&) {};
    auto ask = [asker, bot = *bot, openUrl] { return askPresetBot(asker.data(), bot, openUrl); };
    m_presetOffer = new PresetBotOffer(bot, *account.transport, *account.client, context, ask, this);
    // Both attempt rules read the screen's clock, so they agree on the 30 s.
    m_presetOffer->setClock([controller] {
        // With the controller gone the clock reads the epoch, 0 ms, rather than touching a dead
        // object.
        const qint64 msecs = controller ? controller->now().toMSecsSinceEpoch() : 0;
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(msecs));
    });
    // The controller gets a guarded pointer because the offer is a child of this object and may be
    // deleted before the callback is next run.
    QPointer<PresetBotOffer> offer(m_presetOffer);
    m_controller.setPresetBotOffer([offer] { return offer ? offerUntilSettled(offer) : noOffer(); });
}

QCoro::Task<void> ChatActions::contactTask(std::optional<QString> peerId) {
    QPointer<ChatActions> self(this);
    co_await editContact(screen(), m_controller.directory(), std::move(peerId));
    // The dialog's result is not looked at, so a rebuild is requested after a cancelled edit too;
    // an exception skips it.
    if (self) Q_EMIT rebuildRequested();
}

QCoro::Task<void> ChatActions::openContactTask(QString peerId) {
    QPointer<ChatActions> self(this);
    DirectoryController& directory = m_controller.directory();
    QStringList keys;
    QStringList labels;
    // Keys and labels are collected in full before the await, in the same order, so nothing walks
    // the directory while the dialog is open.
    for (const ChatEntry& entry : *directory.chats()) {
        if (entry.peer != peerId) continue;
        keys.append(entry.key());
        // An entry with mode dh and title Work reads "DH · Work"; without a title the peer's id
        // takes its place.
        labels.append(modeName(entry.mode) + QStringLiteral(" · ") + (entry.title.isEmpty() ? peerId : entry.title));
    }
    const std::optional<QString> chosen = co_await chooseContactChat(screen(), directory.name(peerId), keys, labels);
    // self is tested first, because m_controller is reached through this object. A screen no
    // longer shown does not open a chat behind the user's back.
    if (!self || !chosen || !m_controller.isShown()) co_return;
    if (*chosen == QLatin1String(kNewChatOption)) {
        // Awaited rather than launched, so a failure in it reaches the handler of this same task.
        co_await newChatTask(peerId);
    } else {
        openPeer(*chosen);
    }
}

QCoro::Task<void> ChatActions::newChatTask(QString address) {
    QPointer<ChatActions> self(this);
    const std::optional<QString> key = co_await createChatDialog(screen(), m_controller.directory(), address);
    if (!self || !key || !m_controller.isShown()) co_return;
    openPeer(*key);
}

QCoro::Task<void> ChatActions::deleteContactTask(QString peerId) {
    QPointer<ChatActions> self(this);
    const bool confirmed = co_await confirmContactDeletion(screen(), m_controller.directory().name(peerId));
    if (!self || !confirmed || !m_controller.isShown()) co_return;
    co_await m_controller.deleteContact(peerId);
}

QCoro::Task<void> ChatActions::deleteChatTask(QString key) {
    QPointer<ChatActions> self(this);
    DirectoryController& directory = m_controller.directory();
    // A copy, so that it stays valid across the awaits whatever happens to the directory. An
    // unknown key throws, and deleteChat's handler turns that into a notice.
    const ChatEntry entry = directory.entry(key);
    if (entry.community()) {
        // Leaving or deleting a community happens on its info screen.
        QCoro::Task<void> showing = communityInfoTask(key);
        co_await std::move(showing);
        co_return;
    }
    // Asked before the question, so the user is not asked in vain, and again after it, because the
    // answer can change while the dialog is open.
    if (!m_controller.canDeleteChat()) co_return;
    const bool confirmed = co_await confirmChatDeletion(screen(), directory.name(entry.peer));
    if (!self || !confirmed || !m_controller.isShown() || !m_controller.canDeleteChat()) co_return;
    co_await m_controller.deleteChat(key);
}

QCoro::Task<void> ChatActions::keysTask() {
    // Works on the chat that is open at this moment; with the list showing it ends quietly.
    const std::optional<ChatEntry> entry = openEntry(m_controller);
    if (!entry) co_return;
    QPointer<ChatActions> self(this);
    DhDialogRequest request;
    request.peerId = entry->peer.trimmed();
    request.noChat = entry->chatId.isEmpty();
    co_await showDhDialog(screen(), *m_controller.account().keys, std::move(request));
    if (self) Q_EMIT rebuildRequested();
}

QCoro::Task<void> ChatActions::padTask() {
    const std::optional<ChatEntry> entry = openEntry(m_controller);
    if (!entry) co_return;
    QPointer<ChatActions> self(this);
    co_await showOtpDialog(screen(), m_controller.account().keys->otp(), entry->chatId, entry->peer.trimmed());
    if (self) Q_EMIT rebuildRequested();
}

// Works on the chat named by key, open or not. It is not launched here, so the caller must await
// it and handle its errors.
QCoro::Task<void> ChatActions::messageKeys(QString key, QString step) {
    QPointer<ChatActions> self(this);
    const ChatEntry entry = m_controller.directory().entry(key);
    // Mode decides the dialog: otp goes to the pad and step is ignored; every other mode, cloud
    // included, goes to the DH dialog with step as its first action.
    if (entry.mode == QLatin1String(directory_keys::kModeOtp)) {
        co_await showOtpDialog(screen(), m_controller.account().keys->otp(), entry.chatId, entry.peer.trimmed());
    } else {
        DhDialogRequest request;
        request.peerId = entry.peer.trimmed();
        request.noChat = entry.chatId.isEmpty();
        request.initialAction = std::move(step);
        co_await showDhDialog(screen(), *m_controller.account().keys, std::move(request));
    }
    if (self) Q_EMIT rebuildRequested();
}

QCoro::Task<void> ChatActions::aboutTask() {
    ClientContextPlatform platform;
    platform.host = m_host.data();
    co_await showAppAbout(screen(), m_controller.account().transport, platform);
}

QCoro::Task<void> ChatActions::passwordTask() {
    co_await showPasswordSettings(screen(), *m_controller.account().transport);
}

QCoro::Task<void> ChatActions::agentStoreTask() {
    // The desktop always has a host; without one there are no platform channels either.
    co_await openAgentStore(m_host.data(), nullptr);
}

// Wraps runAction so that the busy mark is taken off before an error is shown.
QCoro::Task<void> ChatActions::handleActionTask(QString link, std::optional<QString> sourceChat) {
    if (!m_controller.canTakeAction()) co_return;
    QPointer<ChatActions> self(this);
    QPointer<ChatScreenController> controller(&m_controller);
    // Set before the first await, so no other event is handled between the check above and this
    // mark.
    m_controller.setActionBusy(true);
    std::exception_ptr error;
    try {
        QCoro::Task<void> running = runAction(std::move(link), std::move(sourceChat));
        co_await std::move(running);
    } catch (const std::exception&) {
        // Kept for later instead of shown here, because the mark must come off first and the
        // screen may no longer be there to show it.
        error = std::current_exception();
    }
    // Goes through the controller's own pointer and ahead of the other checks, so the mark is
    // cleared even if this object has gone or the screen is hidden.
    if (controller) controller->setActionBusy(false);
    if (!self || !controller || !controller->isShown()) co_return;
    // The rebuild below follows a failed action as well as a finished one.
    if (error) showActionFailure(error);
    Q_EMIT rebuildRequested();
}

// Checks the link's form and then its server before anything opens, so a link for another server
// ends as an error and not as a half-done action. Its exceptions are turned into notices by
// handleActionTask.
QCoro::Task<void> ChatActions::runAction(QString link, std::optional<QString> sourceChat) {
    const std::optional<ActionLink> parsed = ActionLink::parse(link);
    if (!parsed) throw FormatError(l10n::text("action_invalid"));
    SignedInAccount& account = m_controller.account();
    if (!parsed->matchesServer(account.transport->origin())) throw FormatError(l10n::text("action_server_mismatch"));
    QPointer<ChatActions> self(this);
    DirectoryController& directory = m_controller.directory();
    switch (parsed->kind()) {
        case ActionLink::Kind::Contact: {
            // No peer id is passed, just the link's username and name as starting values for the
            // editor.
            QCoro::Task<bool> editing =
                editContact(screen(), directory, std::nullopt, parsed->value(action_keys::kUsername),
                            parsed->value(action_keys::kName));
            co_await std::move(editing);
            co_return;
        }
        case ActionLink::Kind::Community: {
            JoinConfirmation confirm = [self](QString title) -> QCoro::Task<bool> {
                // Runs later, from within followCommunityLink, when the screen may have closed;
                // the answer is then no, without a dialog.
                if (!self || !self->m_controller.isShown()) return declined();
                return self->actionConfirm(l10n::tr("action_community"),
                                           l10n::tr("action_community_confirm", {std::move(title)}));
            };
            QCoro::Task<std::optional<QString>> joining =
                followCommunityLink(directory, parsed->value(action_keys::kId), std::move(confirm));
            const std::optional<QString> key = co_await std::move(joining);
            if (!self || !key || !m_controller.isShown()) co_return;
            openPeer(*key);
            co_return;
        }
        case ActionLink::Kind::Bot: {
            // The editor only opens prefilled; saving the bot stays the user's own step.
            const ChatScreenPages& pages = m_controller.pages();
            // Without a bot settings page the link ends quietly, with no notice.
            if (!pages.botSettings) co_return;
            BotSettingsRequest request;
            // Fully encoded, so that the settings page parses the same link.
            request.link = parsed->uri().toString(QUrl::FullyEncoded);
            QCoro::Task<std::optional<QString>> editing =
                pages.botSettings(screen(), std::move(request), account.transport, directory);
            // The returned key is dropped, so no chat opens after the editor closes.
            co_await std::move(editing);
            co_return;
        }
        case ActionLink::Kind::Location:
        case ActionLink::Kind::Camera: {
            const ChatScreenState& state = m_controller.state();
            // Both kinds end in an error here, and the test just picks the text. A link from the
            // chat now open gives action_android_only; one without a source chat, from another
            // chat, or with the list showing gives action_chat_required.
            if (sourceChat && *sourceChat == state.openKey && !state.showingList) {
                throw FormatError(l10n::text("action_android_only"));
            }
            throw FormatError(l10n::text("action_chat_required"));
        }
    }
}

// Asks to continue or cancel and completes with true for the confirm button; closing the dialog
// any other way gives false.
QCoro::Task<bool> ChatActions::actionConfirm(QString title, QString body) {
    QWidget* context = screen();
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("actionConfirm"));
    dialog->setWindowTitle(title);
    auto* heading = new QLabel(title, dialog);
    auto* text = new QLabel(body, dialog);
    text->setObjectName(QStringLiteral("body"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long body scrolls, and its stretch of 1 in the layout gives it the spare height, so the
    // buttons below stay in view.
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(text);
    auto* cancel = makeButton(ButtonKind::Text, l10n::tr("s066"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* confirm = makeButton(ButtonKind::Filled, l10n::tr("action_continue"), dialog);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    auto* layout = new QVBoxLayout(dialog);
    styleDialog(dialog, layout, heading);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addLayout(dialogActions({cancel, confirm}));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    QPointer<ChatActions> self(this);
    const int result = co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    // An accepted dialog still counts as no when this object went away in the meantime.
    co_return self&& result == QDialog::Accepted;
}

QCoro::Task<void> ChatActions::communitiesTask() {
    const ChatScreenPages& pages = m_controller.pages();
    // The page is optional; without it the command does nothing.
    if (!pages.communityCatalog) co_return;
    QPointer<ChatActions> self(this);
    QCoro::Task<std::optional<QString>> choosing = pages.communityCatalog(screen(), m_controller.directory());
    const std::optional<QString> key = co_await std::move(choosing);
    if (!self || !key || !m_controller.isShown()) co_return;
    openPeer(*key);
}

QCoro::Task<void> ChatActions::communityInfoTask(QString key) {
    const ChatScreenPages& pages = m_controller.pages();
    if (!pages.communityInfo) co_return;
    QPointer<ChatActions> self(this);
    // Read before the page opens, because the user can leave the community there and the entry may
    // then be gone.
    const QString chatId = m_controller.directory().entry(key).chatId;
    QCoro::Task<void> showing = pages.communityInfo(screen(), m_controller.directory(), chatId);
    co_await std::move(showing);
    if (!self || !m_controller.isShown()) co_return;
    // Told after each normal close of the page, whether or not anything changed there; key still
    // names the chat as it was.
    QCoro::Task<void> closing = m_controller.communityInfoClosed(key);
    co_await std::move(closing);
}

QCoro::Task<void> ChatActions::agentsTask() {
    const ChatScreenPages& pages = m_controller.pages();
    if (!pages.botSettings) co_return;
    BotSettingsRequest request;
    request.agentsOnly = true;
    // None while the list shows, in which case the page opens without a chat.
    request.chat = openEntry(m_controller);
    QCoro::Task<std::optional<QString>> showing =
        pages.botSettings(screen(), std::move(request), m_controller.account().transport, m_controller.directory());
    co_await std::move(showing);
}

QCoro::Task<void> ChatActions::settingsTask() {
    const ChatScreenPages& pages = m_controller.pages();
    if (!pages.botSettings) co_return;
    QPointer<ChatActions> self(this);
    QCoro::Task<std::optional<QString>> showing =
        pages.botSettings(screen(), BotSettingsRequest{}, m_controller.account().transport, m_controller.directory());
    const std::optional<QString> result = co_await std::move(showing);
    // Unlike the tasks that open a chat, this does not ask whether the screen is shown: the
    // result, none included, is passed on to the controller either way.
    if (!self) co_return;
    QCoro::Task<void> applying = m_controller.settingsClosed(result);
    co_await std::move(applying);
}

QCoro::Task<void> ChatActions::notificationSettingsTask() {
    QPointer<ChatActions> self(this);
    // The window is the parent, so the dialog needs the connection below to close when the screen
    // alone is destroyed.
    QPointer<QDialog> dialog = new NotificationSettingsDialog(screen()->window(), m_controller);
    QObject::connect(screen(), &QObject::destroyed, dialog, &QDialog::reject);
    co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    // The toolbar's bell follows the switch.
    if (self) Q_EMIT rebuildRequested();
}

QCoro::Task<void> ChatActions::browseHistoryTask(bool media) {
    QPointer<ChatActions> self(this);
    SignedInAccount& account = m_controller.account();
    // Created without a parent; showPage takes it over and settles when it is deleted.
    auto* browser =
        new HistoryBrowser(m_controller.directory(), *account.transport, *account.keys, openEntry(m_controller), media);
    // Shared between this frame and the connection, since either the browser or this coroutine may
    // end first. A later hit replaces an earlier one.
    auto chosen = std::make_shared<std::optional<HistoryHit>>();
    connect(browser, &HistoryBrowser::hitChosen, browser, [chosen](const HistoryHit& hit) { *chosen = hit; });
    QCoro::Task<void> showing = showPage(screen(), browser);
    co_await std::move(showing);
    // An empty value means the browser was closed without picking a message.
    if (!self || !*chosen || !m_controller.isShown()) co_return;
    openPeer((*chosen)->chat.key(), (*chosen)->sequence());
}

// For links: format and DH errors show their own text, everything else the general one. The
// pointer must not be null, which handleActionTask ensures by testing it first.
void ChatActions::showActionFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const FormatError& failure) {
        Q_EMIT noticeRaised(l10n::localizedMessage(failure));
    } catch (const DhError& failure) {
        Q_EMIT noticeRaised(l10n::localizedMessage(failure));
    } catch (const std::exception&) {
        Q_EMIT noticeRaised(l10n::tr("action_device_error"));
    }
}

// The handler for the launched tasks other than the agent store. It is wider than
// showActionFailure: any Error shows its own message, and other exceptions get the general text.
void ChatActions::showFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        Q_EMIT noticeRaised(l10n::localizedMessage(failure));
    } catch (const std::exception&) {
        Q_EMIT noticeRaised(l10n::tr("action_device_error"));
    }
}

void ChatActions::showAgentStoreFailure(std::exception_ptr) {
    Q_EMIT noticeRaised(l10n::tr("agent_store_error"));
}

}  // namespace tarvo
