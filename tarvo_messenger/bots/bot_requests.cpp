/*
 * Requests are built in two steps: a pure function turns a draft or record into a JSON body, and a
 * thin sender passes it to the transport with the matching path. The editor's body goes through
 * saveBot, while changeBot picks both builder and path from an action word. Replies come back as
 * raw JSON, except for the bot list, which is checked and converted to records. When a reply
 * carries a token, BotCredentials::take moves the secrets out of it into a wiped-on-release
 * buffer.
 */
#include "tarvo_messenger/bots/bot_requests.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_keys.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace k = bot_keys;

namespace {

// The keys a client may send back of a listed record, in the order they go.
constexpr const char* kToggleKeys[] = {k::kId,
                                       k::kName,
                                       k::kUrl,
                                       k::kChatIds,
                                       k::kEnabled,
                                       k::kAllowBots,
                                       k::kPermissions,
                                       k::kAutoConnect,
                                       k::kAllPersonalChats,
                                       k::kIncomingProcessor,
                                       k::kOutgoingProcessor};

ordered_json textList(const QStringList& texts) {
    // Starting from an explicit array makes an empty list go out as [] rather than null, which is
    // what a default-constructed value would serialize to.
    ordered_json list = ordered_json::array();
    for (const QString& text : texts) list.push_back(toStd(text));
    return list;
}

ordered_json contextJson(const TextMap& clientContext) {
    ordered_json context = ordered_json::object();
    for (const auto& [key, value] : clientContext) context[toStd(key)] = toStd(value);
    return context;
}

// ordered_json keeps insertion order, so the order of these assignments is the order on the wire.
ordered_json processorJson(const BotProcessorConfig& config) {
    ordered_json processor = ordered_json::object();
    processor[k::kEnabled] = config.enabled;
    processor[k::kUrl] = toStd(config.url);
    processor[k::kTimeoutMs] = config.timeoutMs;
    processor[k::kPriority] = config.priority;
    processor[k::kAllPersonalChats] = config.allPersonalChats;
    processor[k::kChatIds] = textList(config.chatIds);
    return processor;
}

// Not a coroutine itself: it returns the transport's task, and path is already copied into a
// QString by then.
QCoro::Task<ordered_json> post(ApiTransport& transport, const char* path, ordered_json body) {
    return transport.request(QStringLiteral("POST"), QString::fromLatin1(path), std::move(body));
}

}  // namespace

ordered_json botEditorBody(const BotDraft& draft, const TextMap& clientContext) {
    ordered_json body = ordered_json::object();
    // Presence and the enabled switch are separate: a processor that is present but switched off
    // is still sent, with "enabled":false.
    if (draft.incoming) body[k::kIncomingProcessor] = processorJson(*draft.incoming);
    if (draft.outgoing) body[k::kOutgoingProcessor] = processorJson(*draft.outgoing);
    body[k::kClientContext] = contextJson(clientContext);
    body[k::kId] = toStd(draft.id);
    body[k::kName] = toStd(draft.name);
    body[k::kUrl] = toStd(draft.url);
    body[k::kChatIds] = textList(draft.chatIds);
    body[k::kAllPersonalChats] = draft.allPersonalChats;
    body[k::kEnabled] = draft.enabled;
    body[k::kAllowBots] = draft.allowBots;
    body[k::kPermissions] = textList(draft.permissions);
    // A draft with the switch on and an empty url sends false, while the draft itself keeps the
    // switch. The test relies on url being trimmed, since a single space would count as a URL.
    body[k::kAutoConnect] = draft.autoConnect && !draft.url.isEmpty();
    return body;
}

ordered_json botToggleBody(const BotRecord& record, const TextMap& clientContext) {
    ordered_json body = ordered_json::object();
    const ordered_json& json = record.json();
    for (const char* key : kToggleKeys) {
        // Keys the record lacks are skipped, not filled with defaults, so the update carries no
        // value the record did not hold.
        const auto it = json.find(key);
        if (it != json.end()) body[key] = *it;
    }
    // Assigning to an existing key keeps its position, so a copied "enabled" stays between
    // "chat_ids" and "allow_bots"; if the record had none, it is appended here. A missing or
    // non-boolean value reads as off and is therefore sent as true.
    body[k::kEnabled] = !record.enabled();
    body[k::kClientContext] = contextJson(clientContext);
    return body;
}

ordered_json botRotateBody(const BotRecord& record, const TextMap& clientContext) {
    ordered_json body = ordered_json::object();
    body[k::kId] = toStd(record.id());
    body[k::kClientContext] = contextJson(clientContext);
    return body;
}

ordered_json botDeleteBody(const BotRecord& record) {
    ordered_json body = ordered_json::object();
    body[k::kId] = toStd(record.id());
    return body;
}

QCoro::Task<QList<BotRecord>> listBots(ApiTransport& transport) {
    QCoro::Task<ordered_json> request =
        transport.request(QStringLiteral("GET"), QString::fromLatin1(k::kBotsPath), std::nullopt);
    const ordered_json reply = co_await std::move(request);
    const ordered_json* bots = optionalValue(reply, k::kBots);
    if (!bots || !bots->is_array()) throw FormatError("Invalid bot list");
    QList<BotRecord> records;
    for (const ordered_json& bot : *bots) {
        // One entry that is not an object fails the whole list. Testing here, ahead of the
        // BotRecord constructor, makes the error name the list instead of a single record. An
        // empty array is valid and gives no records.
        if (!bot.is_object()) throw FormatError("Invalid bot list");
        records.append(BotRecord(bot));
    }
    co_return records;
}

QCoro::Task<ordered_json> saveBot(ApiTransport& transport, bool newBot, ordered_json body) {
    return post(transport, newBot ? k::kBotsPath : k::kUpdatePath, std::move(body));
}

// The action, record and context are taken by value, so they live in the coroutine frame across
// the awaits. The transport is a reference and has to outlive the task.
QCoro::Task<ordered_json> changeBot(ApiTransport& transport, QString action, BotRecord record, TextMap clientContext) {
    if (action == QLatin1StringView(kBotToggle)) {
        // The new state is the opposite of what this record holds, not of what the server
        // currently has, so the outcome depends on how fresh the record is.
        ordered_json body = botToggleBody(record, clientContext);
        QCoro::Task<ordered_json> request = post(transport, k::kUpdatePath, std::move(body));
        co_return co_await std::move(request);
    }
    if (action == QLatin1StringView(kBotRotate)) {
        ordered_json body = botRotateBody(record, clientContext);
        QCoro::Task<ordered_json> request = post(transport, k::kRotatePath, std::move(body));
        co_return co_await std::move(request);
    }
    if (action == QLatin1StringView(kBotDelete)) {
        ordered_json body = botDeleteBody(record);
        QCoro::Task<ordered_json> request = post(transport, k::kDeletePath, std::move(body));
        co_return co_await std::move(request);
    }
    // Thrown inside a coroutine, this reaches the caller when the task is awaited, not at the
    // call.
    throw ArgumentError("Unknown bot action");
}

std::optional<BotCredentials> BotCredentials::take(ordered_json& reply, const QString& apiBase) {
    if (!reply.is_object()) return std::nullopt;
    const auto token = reply.find(k::kToken);
    // Both early returns come before anything is moved, so a reply without a token is left
    // untouched.
    if (token == reply.end() || token->is_null()) return std::nullopt;
    ordered_json sheet = ordered_json::object();
    sheet[k::kApiBase] = toStd(apiBase);
    const auto bot = reply.find(k::kBot);
    const bool botHasId = bot != reply.end() && bot->is_object() && bot->contains(k::kId);
    // The id is copied, leaving the reply's bot object whole for later use. The contains test
    // matters because at() throws on a missing key.
    sheet[k::kBotId] = botHasId ? bot->at(k::kId) : ordered_json();
    // Moving leaves null in the reply, so a second take on the same reply finds no token and
    // returns nothing.
    sheet[k::kApiToken] = std::move(*token);
    const auto secret = reply.find(k::kWebhookSecret);
    sheet[k::kWebhookSecret] = secret != reply.end() ? std::move(*secret) : ordered_json();
    std::string text = sheet.dump(2);
    // The moved-out values left nulls behind in reply; the sheet's own copies go now.
    for (const char* key : {k::kApiToken, k::kWebhookSecret}) {
        // get_ref reaches the string stored in the sheet, whereas get would return a copy and wipe
        // that instead. The type test is needed because get_ref throws on other types, such as a
        // null webhook secret.
        if (sheet[key].is_string()) wipe(sheet[key].get_ref<std::string&>());
    }
    // The buffer is filled from text, so this has to come before text is wiped.
    SecretBytes bytes(text.data(), qsizetype(text.size()));
    wipe(text);
    return BotCredentials(std::move(bytes));
}

// Each call decodes a new ordinary QString outside the protected buffer, so every result needs its
// own wiping.
QString BotCredentials::text() const {
    return QString::fromUtf8(m_json.view());
}

}  // namespace tarvo
