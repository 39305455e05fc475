/*
 * Loads the user's bots and runs the toggle, rotate, delete and edit flows on them as coroutines.
 * start loads first and may then open the editor; change and edit pass the server's reply to
 * showCredentials and then load again, so the list is refetched rather than patched locally. They
 * share m_state, and publish tells the view to read it again. Requests and the view's callbacks
 * suspend these flows, so each of the four holds a QPointer to the controller and stops after an
 * await once it is gone.
 */
#include "tarvo_messenger/bots/bot_settings_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_keys.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/dh/chat_modes.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
namespace k = bot_keys;

namespace {

// The personal-chats flag does not reach a community chat; that one must be listed by its id.
bool covers(const ordered_json& map, const ChatEntry& chat) {
    return botTextList(map, k::kChatIds).contains(chat.chatId) ||
           (!chat.community() && botFlag(map, k::kAllPersonalChats));
}

}  // namespace

BotSettingsController::BotSettingsController(std::optional<ChatEntry> chat, std::optional<ActionLink> link,
                                             ApiTransport& transport, DirectoryController& directory,
                                             BotContextSource clientContext, BotSettingsUi ui, QObject* parent)
    : QObject(parent),
      m_chat(std::move(chat)),
      m_link(std::move(link)),
      m_transport(transport),
      m_directory(directory),
      m_clientContext(std::move(clientContext)),
      m_ui(std::move(ui)) {}

QCoro::Task<void> BotSettingsController::start() {
    QPointer<BotSettingsController> self(this);
    co_await load();
    if (!self || !m_link) co_return;
    co_await edit(std::nullopt);
}

QCoro::Task<void> BotSettingsController::load() {
    QPointer<BotSettingsController> self(this);
    m_state.busy = true;
    publish();
    try {
        // Fresh chat records first: relevance and the editor's chat lists read them.
        co_await m_directory.fetchChats();
        // The controller may have been destroyed while this was suspended; no member may be
        // touched then.
        if (!self) co_return;
        QCoro::Task<QList<BotRecord>> listing = listBots(m_transport);
        QList<BotRecord> bots = co_await std::move(listing);
        if (!self) co_return;
        // Replaced only once the whole listing has arrived, so a failure keeps the previous bots.
        m_state.bots = std::move(bots);
        m_state.error.reset();
    } catch (const std::exception&) {
        if (self) m_state.error = u"s215"_s;
    }
    if (!self) co_return;
    m_state.busy = false;
    publish();
}

QCoro::Task<void> BotSettingsController::change(BotRecord record, QString action) {
    QPointer<BotSettingsController> self(this);
    // Toggling skips the question; without a confirm callback the other actions do nothing.
    if (action != QLatin1StringView(kBotToggle)) {
        if (!m_ui.confirm) co_return;
        QCoro::Task<bool> asking = m_ui.confirm(action, record);
        const bool confirmed = co_await std::move(asking);
        if (!self || !confirmed) co_return;
    }
    m_state.busy = true;
    publish();
    try {
        TextMap context;
        // A delete is sent with an empty context.
        if (action != QLatin1StringView(kBotDelete)) {
            QCoro::Task<TextMap> gathering = m_clientContext();
            context = co_await std::move(gathering);
            if (!self) co_return;
        }
        QCoro::Task<ordered_json> request = changeBot(m_transport, action, record, context);
        ordered_json reply = co_await std::move(request);
        if (!self) co_return;
        co_await showCredentials(std::move(reply));
        if (!self) co_return;
        // load handles its own failure and sets "s215", so "s227" below stands for a failed
        // context, request or credentials step. load also ends with busy false; the lines after
        // the try repeat that for the paths that never get here.
        co_await load();
    } catch (const std::exception&) {
        if (self) m_state.error = u"s227"_s;
    }
    if (!self) co_return;
    m_state.busy = false;
    publish();
}

QCoro::Task<void> BotSettingsController::edit(std::optional<BotRecord> record) {
    QPointer<BotSettingsController> self(this);
    if (!m_ui.openEditor) co_return;
    // The link is for new bots only: editing an existing record passes none even when m_link is
    // set.
    std::optional<ActionLink> link = record ? std::nullopt : m_link;
    QCoro::Task<std::optional<ordered_json>> editing = m_ui.openEditor(std::move(record), std::move(link));
    std::optional<ordered_json> reply = co_await std::move(editing);
    if (!self || !reply) co_return;
    co_await showCredentials(std::move(*reply));
    if (!self) co_return;
    co_await load();
}

QCoro::Task<void> BotSettingsController::showCredentials(ordered_json reply) {
    // Without credentials in the reply there is no sheet, and the caller goes straight on to its
    // reload.
    std::optional<BotCredentials> credentials = BotCredentials::take(reply, m_transport.origin());
    if (!credentials || !m_ui.showCredentials) co_return;
    QCoro::Task<void> sheet = m_ui.showCredentials(std::make_shared<BotCredentials>(std::move(*credentials)));
    co_await std::move(sheet);
}

bool BotSettingsController::relevant(const BotRecord& record) const {
    return relevantTo(record, m_chat);
}

bool BotSettingsController::relevantTo(const BotRecord& record, const std::optional<ChatEntry>& chat) {
    if (!chat) return true;
    if (chat->mode != QLatin1StringView(kModeCloud)) return false;
    if (covers(record.json(), *chat)) return true;
    const ordered_json* incoming = record.incomingProcessor();
    const ordered_json* outgoing = record.outgoingProcessor();
    // One covering source is enough: a chat id listed only on the incoming processor already makes
    // the bot relevant.
    return (incoming && covers(*incoming, *chat)) || (outgoing && covers(*outgoing, *chat));
}

QList<BotRecord> BotSettingsController::shown() const {
    QList<BotRecord> list;
    for (const BotRecord& record : m_state.bots) {
        if (relevant(record)) list.append(record);
    }
    return list;
}

void BotSettingsController::publish() {
    Q_EMIT stateChanged();
}

}  // namespace tarvo
