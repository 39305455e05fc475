/*
 * Holds the state of a page of bot grants and turns the user's intents into server calls. load()
 * fetches the community's bots and the viewer's own, keeps the raw entries and records, and builds
 * the cards and choices that setState() announces. approve(), revoke() and requestChosen() pick an
 * entry and hand it to change(), which asks for confirmation, posts the action and loads again.
 * Cards and raw entries share their order, so a card's index also finds its entry.
 */
#include "tarvo_messenger/community/group_bot_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <exception>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/api_query.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/community/community_record.h"
#include "tarvo_messenger/community/group_bot_keys.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace keys = group_bot_keys;
using nlohmann::ordered_json;

namespace {

constexpr char kFailed[] = "group_ai_error";

// A value that is missing or not a string reads as empty, so one odd field leaves a blank and does
// not fail the page.
QString textOf(const ordered_json& object, const char* key) {
    const ordered_json* value = object.is_object() ? optionalValue(object, key) : nullptr;
    return value && value->is_string() ? fromStd(value->get_ref<const std::string&>()) : QString();
}

// Only a JSON true counts; 1, "true" or a missing value reads as false.
bool isTrue(const ordered_json& object, const char* key) {
    const ordered_json* value = object.is_object() ? optionalValue(object, key) : nullptr;
    return value && value->is_boolean() && value->get<bool>();
}

// A bot without a grant yields an empty object, so callers read its id and state as empty and its
// reply mode as false.
ordered_json grantOf(const ordered_json& entry) {
    const ordered_json* grant = optionalValue(entry, keys::kGrant);
    return grant && grant->is_object() ? *grant : ordered_json::object();
}

// One element that is not an object fails the whole reply; skipping it would show a list that is
// silently short.
std::vector<ordered_json> objectsOf(const ordered_json& reply) {
    std::vector<ordered_json> objects;
    for (const ordered_json& element : requireArray(reply, keys::kBots)) {
        if (!element.is_object()) throw FormatError("Bot entry is not an object");
        objects.push_back(element);
    }
    return objects;
}

// Offered for a request: enabled, connected, and with a webhook.
bool eligible(const BotRecord& bot) {
    return bot.enabled() && !bot.connectionPending() && !bot.url().isEmpty();
}

}  // namespace

QString webhookOrigin(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        return {};
    }
    QString origin = scheme + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (parsed.port() != -1 && parsed.port() != defaultPort) origin += u':' + QString::number(parsed.port());
    return origin;
}

GroupBotController::GroupBotController(DirectoryController& directory, QString chatId, bool manager, Confirm confirm,
                                       QObject* parent)
    : QObject(parent),
      m_directory(directory),
      m_chatId(std::move(chatId)),
      m_manager(manager),
      m_confirm(std::move(confirm)) {}

GroupBotController::~GroupBotController() = default;

// An equal state is dropped, so slots run only on a real change. The member is set before the
// signal, so a slot reading state() sees what it was sent.
void GroupBotController::setState(GroupBotState state) {
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

// Rights are worked out here: a manager may approve a pending grant and revoke for any bot, others
// may only revoke for a bot they own. If "bob" owns the bot but is no manager, his pending card
// has canApprove false and canRevoke true.
CommunityBotCard GroupBotController::card(const ordered_json& entry) const {
    const ordered_json grant = grantOf(entry);
    CommunityBotCard card;
    card.botId = textOf(entry, keys::kBotId);
    card.name = textOf(entry, keys::kName);
    card.ownerId = textOf(entry, keys::kOwnerId);
    card.serviceOrigin = textOf(entry, keys::kServiceOrigin);
    card.effective = isTrue(entry, keys::kEffective);
    card.pending = textOf(grant, keys::kState) == QLatin1String(keys::kPending);
    card.reply = isTrue(grant, keys::kReply);
    card.canApprove = m_manager && card.pending;
    card.canRevoke = m_manager || card.ownerId == m_directory.client().userId();
    return card;
}

// Both replies are gathered in locals and the members are replaced together after the last wait,
// so a failure in either leaves the old lists whole.
QCoro::Task<void> GroupBotController::load() {
    QPointer<GroupBotController> self(this);
    std::optional<std::pair<std::vector<ordered_json>, QList<BotRecord>>> lists;
    try {
        // The chat id goes into the query: only a chat id's own form is sent, and encoded.
        if (!isChatId(m_chatId)) throw ArgumentError("Invalid chat id");
        const QString path = apiPathWithQuery(QString::fromLatin1(keys::kListPath),
                                              {{QString::fromLatin1(keys::kChatIdQuery), m_chatId}});
        const ordered_json community =
            co_await m_directory.transport().request(QStringLiteral("GET"), path, std::nullopt);
        std::vector<ordered_json> installed = objectsOf(community);
        const QList<BotRecord> own = co_await listBots(m_directory.transport());
        QList<BotRecord> offered;
        for (const BotRecord& bot : own) {
            if (eligible(bot)) offered.append(bot);
        }
        lists.emplace(std::move(installed), std::move(offered));
    } catch (const std::exception&) {
        lists.reset();  // the lists and the choice stay
    }
    if (!self) co_return;
    // Copied after the waits, so a choice made meanwhile, and the busy flag of a change() that is
    // reloading, carry over.
    GroupBotState next = m_state;
    if (!lists) {
        next.errorKey = QString::fromLatin1(kFailed);
        setState(std::move(next));
        co_return;
    }
    m_installed = std::move(lists->first);
    m_eligible = std::move(lists->second);
    next.installed.clear();
    for (const ordered_json& entry : m_installed) next.installed.append(card(entry));
    next.eligible.clear();
    bool chosenOffered = false;
    for (const BotRecord& bot : m_eligible) {
        const OwnBotChoice choice{bot.id(), bot.name()};
        chosenOffered = chosenOffered || (next.chosenBotId && *next.chosenBotId == choice.id);
        next.eligible.append(choice);
    }
    if (!chosenOffered) next.chosenBotId.reset();
    next.errorKey.clear();
    setState(std::move(next));
}

void GroupBotController::choose(const QString& botId) {
    if (m_state.busy) return;
    GroupBotState next = m_state;
    next.chosenBotId = botId;
    setState(std::move(next));
}

void GroupBotController::setReply(bool reply) {
    if (m_state.busy) return;
    GroupBotState next = m_state;
    next.reply = reply;
    setState(std::move(next));
}

QCoro::Task<void> GroupBotController::approve(int index) {
    // An index outside the list becomes an empty action, which change() ends at once.
    if (index < 0 || index >= int(m_installed.size())) return change({}, {});
    return change(QString::fromLatin1(keys::kApprove), m_installed.at(std::size_t(index)));
}

QCoro::Task<void> GroupBotController::revoke(int index) {
    if (index < 0 || index >= int(m_installed.size())) return change({}, {});
    return change(QString::fromLatin1(keys::kRevoke), m_installed.at(std::size_t(index)));
}

// A bot already in the community is requested with its server entry, because the grant there
// supplies the previous grant id. Otherwise an entry is built from the user's own record; it has
// no grant, so the previous id is sent empty.
QCoro::Task<void> GroupBotController::requestChosen() {
    if (!m_state.chosenBotId) return change({}, {});
    const QString botId = *m_state.chosenBotId;
    for (const ordered_json& entry : m_installed) {
        if (textOf(entry, keys::kBotId) == botId) return change(QString::fromLatin1(keys::kRequest), entry);
    }
    ordered_json entry = ordered_json::object();
    entry[keys::kBotId] = toStd(botId);
    for (const BotRecord& bot : m_eligible) {
        if (bot.id() != botId) continue;
        entry[keys::kName] = toStd(bot.name());
        entry[keys::kServiceOrigin] = toStd(webhookOrigin(bot.url()));
        break;
    }
    return change(QString::fromLatin1(keys::kRequest), std::move(entry));
}

// entry is taken by value and lives in the coroutine, so a load() that replaces m_installed during
// a wait cannot pull it away.
QCoro::Task<void> GroupBotController::change(QString action, ordered_json entry) {
    if (m_state.busy || action.isEmpty()) co_return;
    QPointer<GroupBotController> self(this);
    const bool requesting = action == QLatin1String(keys::kRequest);
    const ordered_json grant = grantOf(entry);
    // Read before the dialog opens, so the mode the user agrees to is the one sent even if the
    // switch moves meanwhile. An approval shows the mode the grant already has.
    const bool reply = requesting ? m_state.reply : isTrue(grant, keys::kReply);

    const QString title = l10n::tr(QStringLiteral("group_ai_") + action);
    const QString body =
        action == QLatin1String(keys::kRevoke)
            ? l10n::tr("group_ai_stop_notice")
            : QStringList{l10n::tr("group_ai_consent"), textOf(entry, keys::kName), textOf(entry, keys::kServiceOrigin),
                          l10n::tr(reply ? "group_ai_reply" : "group_ai_read")}
                  .join(u'\n');
    const bool confirmed = co_await m_confirm(title, body);
    if (!self || !confirmed) co_return;

    GroupBotState busy = m_state;
    busy.busy = true;
    setState(std::move(busy));
    const QString botId = textOf(entry, keys::kBotId);
    bool done = true;
    try {
        QString grantId;
        if (requesting) {
            // Kept until a request succeeds, so every retry names the same grant.
            if (!m_pendingGrants.contains(botId)) m_pendingGrants.insert(botId, DirectoryController::newId());
            grantId = m_pendingGrants.value(botId);
        } else {
            grantId = textOf(grant, keys::kId);
        }
        ordered_json request = ordered_json::object();
        request[keys::kBotId] = toStd(botId);
        request[keys::kChatId] = toStd(m_chatId);
        request[keys::kGrantId] = toStd(grantId);
        if (requesting) {
            request[keys::kPreviousGrantId] = toStd(textOf(grant, keys::kId));
            request[keys::kReply] = reply;
        }
        const ordered_json answer = co_await m_directory.transport().request(
            QStringLiteral("POST"), QLatin1String(keys::kActionPath) + action, std::move(request));
        if (!self) co_return;
        // Reached only when the POST went through; after an error the id stays for the retry. It
        // goes before the reload, whose outcome does not alter that the request was accepted.
        if (requesting) m_pendingGrants.remove(botId);
        // load() puts its own failure into errorKey and does not throw, so done stays true and
        // that error survives the code below. The page stays busy until the reload ends.
        QCoro::Task<void> loading = load();
        co_await loading;
    } catch (const std::exception&) {
        done = false;
    }
    if (!self) co_return;
    // A fresh copy, since the reload has replaced the lists; an older one would bring the old
    // cards back.
    GroupBotState next = m_state;
    next.busy = false;
    if (!done) next.errorKey = QString::fromLatin1(kFailed);
    setState(std::move(next));
}

}  // namespace tarvo
