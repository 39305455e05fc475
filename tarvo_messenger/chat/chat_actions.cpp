#include "tarvo_messenger/chat/chat_actions.h"

#include <QCoroTask>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>

#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/about.h"
#include "tarvo_messenger/agent_store_native.h"
#include "tarvo_messenger/bot_client_context.h"
#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/contact_dialog.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/directory/directory_actions.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/new_chat_dialog.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/otp_dialog.h"
#include "tarvo_messenger/password_settings.h"
#include "tarvo_messenger/preset_bot_offer.h"
#include "tarvo_messenger/preset_bot_prompt.h"

namespace tarvo {

namespace {

constexpr char kNewChatOption[] = "new";

// The open chat's entry, none while the list shows or for a chat the
// directory no longer knows.
std::optional<ChatEntry> openEntry(ChatScreenController& controller) {
    const ChatScreenState& state = controller.state();
    if (state.showingList || state.openKey.isEmpty()) return std::nullopt;
    try {
        return controller.directory().entry(state.openKey);
    } catch (const StateError&) {
        return std::nullopt;
    }
}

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
    if (!context) co_return std::nullopt;
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("contactChats"));
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->addWidget(new QLabel(title, dialog));
    keys.append(QString::fromLatin1(kNewChatOption));
    labels.append(l10n::tr("s062"));
    for (qsizetype i = 0; i < keys.size(); ++i) {
        auto* option = new QPushButton(labels.at(i), dialog);
        option->setObjectName(QStringLiteral("contactChatOption"));
        option->setFlat(true);
        layout->addWidget(option);
        // Result codes above Rejected (0) name the option.
        const int code = static_cast<int>(i) + 1;
        QObject::connect(option, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
    }
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    const int result = co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    if (result <= 0 || result > keys.size()) co_return std::nullopt;
    co_return keys.at(result - 1);
}

// The deletion question of a chat with name; true only for "s067".
QCoro::Task<bool> confirmChatDeletion(QWidget* context, QString name) {
    if (!context) co_return false;
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("confirmChatDeletion"));
    dialog->setWindowTitle(l10n::tr("s064"));
    auto* text = new QLabel(l10n::tr("s065", {name}), dialog);
    text->setWordWrap(true);
    auto* cancel = new QPushButton(l10n::tr("s066"), dialog);
    auto* confirm = new QPushButton(l10n::tr("s067"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->addWidget(new QLabel(l10n::tr("s064"), dialog));
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(context, &QObject::destroyed, dialog, &QDialog::reject);
    const int result = co_await openDialog(dialog);
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// The controller counts an offer as done once it completes, so an attempt
// that neither installed nor declined the bot fails, and the next cycle 30 s
// on tries again.
QCoro::Task<void> offerUntilSettled(QPointer<PresetBotOffer> offer) {
    if (!offer) co_return;
    co_await offer->offerOnce();
    if (offer && !offer->settled()) throw StateError("Preset bot not settled");
}

QCoro::Task<void> noOffer() {
    co_return;
}

}  // namespace

ChatActions::ChatActions(QWidget* screen, ChatScreenController& controller, DesktopHost* host, UrlOpener openUrl)
    : QObject(screen), m_controller(controller), m_host(host), m_openUrl(std::move(openUrl)) {}

QWidget* ChatActions::screen() const {
    return static_cast<QWidget*>(parent());
}

DirectoryActions ChatActions::directoryActions() {
    QPointer<ChatActions> self(this);
    return DirectoryActions{
        m_controller.directory(),
        [self](const QString& key, std::optional<qint64>) {
            if (self) self->openPeer(key);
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
    };
}

void ChatActions::openPeer(const QString& key) {
    // TODO(#19): the conversation pane opens at the given sequence.
    m_controller.openChat(key);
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

void ChatActions::agentStore() {
    launch(this, agentStoreTask(), &ChatActions::showAgentStoreFailure);
}

void ChatActions::offerPresetBot(std::optional<PresetBot> bot) {
    // Once per screen: an offer may be awaited while it asks.
    if (!bot || m_presetOffer) return;
    SignedInAccount& account = m_controller.account();
    QPointer<DesktopHost> host = m_host;
    QPointer<ChatScreenController> controller(&m_controller);
    auto context = [host, controller] {
        ClientContextPlatform platform;
        platform.host = host.data();
        std::optional<QString> title;
        if (controller) title = controller->presentationTitle();
        return botClientContext(std::move(title), platform);
    };
    QPointer<QWidget> asker(screen());
    UrlOpener openUrl = m_openUrl ? m_openUrl : [](const QUrl&) {};
    auto ask = [asker, bot = *bot, openUrl] { return askPresetBot(asker.data(), bot, openUrl); };
    m_presetOffer = new PresetBotOffer(bot, *account.transport, *account.client, context, ask, this);
    // Both attempt rules read the screen's clock, so they agree on the 30 s.
    m_presetOffer->setClock([controller] {
        const qint64 msecs = controller ? controller->now().toMSecsSinceEpoch() : 0;
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(msecs));
    });
    QPointer<PresetBotOffer> offer(m_presetOffer);
    m_controller.setPresetBotOffer([offer] { return offer ? offerUntilSettled(offer) : noOffer(); });
}

QCoro::Task<void> ChatActions::contactTask(std::optional<QString> peerId) {
    QPointer<ChatActions> self(this);
    co_await editContact(screen(), m_controller.directory(), std::move(peerId));
    if (self) Q_EMIT rebuildRequested();
}

QCoro::Task<void> ChatActions::openContactTask(QString peerId) {
    QPointer<ChatActions> self(this);
    DirectoryController& directory = m_controller.directory();
    QStringList keys;
    QStringList labels;
    for (const ChatEntry& entry : *directory.chats()) {
        if (entry.peer != peerId) continue;
        keys.append(entry.key());
        labels.append(modeName(entry.mode) + QStringLiteral(" · ") + (entry.title.isEmpty() ? peerId : entry.title));
    }
    const std::optional<QString> chosen = co_await chooseContactChat(screen(), directory.name(peerId), keys, labels);
    if (!self || !chosen || !m_controller.isShown()) co_return;
    if (*chosen == QLatin1String(kNewChatOption)) {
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
    const ChatEntry entry = directory.entry(key);
    if (entry.community()) {
        // TODO(#25): the community's info screen answers this.
        Q_EMIT communityInfoRequested(key);
        co_return;
    }
    if (!m_controller.canDeleteChat()) co_return;
    const bool confirmed = co_await confirmChatDeletion(screen(), directory.name(entry.peer));
    if (!self || !confirmed || !m_controller.isShown() || !m_controller.canDeleteChat()) co_return;
    co_await m_controller.deleteChat(key);
}

QCoro::Task<void> ChatActions::keysTask() {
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

QCoro::Task<void> ChatActions::messageKeys(QString key, QString step) {
    QPointer<ChatActions> self(this);
    const ChatEntry entry = m_controller.directory().entry(key);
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
