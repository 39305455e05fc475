/*
 * Settles the preset bot for an account through the server's bot list and keeps the outcome in the
 * account's module state. ensure hands a copy of the bot and guarded pointers to one coroutine,
 * which reads the stored decision, lists the bots, asks the user if the URL is missing, posts the
 * new record and saves the decision. That save comes last, so an attempt that throws earlier
 * stores nothing, and the next one starts again from the list.
 */
#include "tarvo_messenger/preset_bot.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/preset_bot_keys.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace k = preset_bot_keys;

namespace {

// SHA-256 gives 64 hex characters; the id keeps the first 32, which is 128 bits.
constexpr int kBotIdLength = 32;

QString sha256Hex(const QString& text) {
    return toHex(crypto::sha256(utf8Bytes(text)));
}

// Strict on type: a stored 1 or "true" is not a decision, so the bot would still be looked up and
// offered.
bool isTrue(const ordered_json& object, const char* key) {
    const ordered_json* value = optionalValue(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// Whether the server's bot list holds a bot with this webhook URL. Records
// that are not objects or carry no text "url" are not the preset bot.
bool listsUrl(const ordered_json& reply, const QString& url) {
    const ordered_json* bots = optionalValue(reply, k::kBots);
    if (!bots || !bots->is_array()) return false;
    // The URLs are compared as exact strings, so one that differs by a trailing slash counts as
    // another bot.
    const std::string wanted = toStd(url);
    for (const ordered_json& bot : *bots) {
        if (!bot.is_object()) continue;
        const ordered_json* botUrl = optionalValue(bot, k::kUrl);
        if (botUrl && botUrl->is_string() && botUrl->get<std::string>() == wanted) return true;
    }
    return false;
}

// ordered_json keeps insertion order, so the order of the assignments below is the order of the
// keys in the request. The empty chat list is set to an array explicitly, because a default
// ordered_json would be sent as null.
ordered_json createRecord(const PresetBot& bot, const QString& id, const TextMap& clientContext) {
    ordered_json permissions = ordered_json::array();
    for (const char* permission : k::kOrdinaryPermissions) permissions.push_back(permission);
    ordered_json context = ordered_json::object();
    for (const auto& [key, value] : clientContext) context[toStd(key)] = toStd(value);
    ordered_json record = ordered_json::object();
    record[k::kId] = toStd(id);
    record[k::kName] = toStd(bot.name);
    record[k::kUrl] = toStd(bot.url);
    record[k::kEnabled] = true;
    record[k::kAutoConnect] = true;
    record[k::kAllPersonalChats] = false;
    record[k::kAllowBots] = false;
    record[k::kChatIds] = ordered_json::array();
    record[k::kPermissions] = std::move(permissions);
    record[k::kClientContext] = std::move(context);
    return record;
}

ordered_json decision(const char* key) {
    ordered_json state = ordered_json::object();
    state[key] = true;
    return state;
}

QCoro::Task<ordered_json> listBots(QPointer<ApiTransport> transport) {
    if (!transport) throw ClosedError();
    ordered_json reply = co_await transport->request(QStringLiteral("GET"), QString::fromLatin1(k::kBotsPath), {});
    co_return reply;
}

QCoro::Task<void> saveDecision(QPointer<ReliableClient> client, QString module, const char* key) {
    // The callers have been suspended by the time they get here, so the client is tested again
    // before it is used.
    if (!client) throw ClosedError();
    const ordered_json state = decision(key);
    co_await client->saveModuleState(module, state);
}

QCoro::Task<void> ensurePreset(PresetBot bot, QPointer<ApiTransport> transport, QPointer<ReliableClient> client,
                               TextMap clientContext, PresetAsk ask) {
    if (!transport || !client) throw ClosedError();
    const QString module = bot.moduleName();
    const ordered_json stored = client->moduleSnapshot(module);
    // Either flag ends the attempt before any request is made.
    if (isTrue(stored, k::kInstalled) || isTrue(stored, k::kDeclined)) co_return;

    const ordered_json listed = co_await listBots(transport);
    // A URL that is already listed skips the question and the create, and goes straight to saving
    // "installed".
    if (!listsUrl(listed, bot.url)) {
        const bool accepted = co_await ask();
        if (!accepted) {
            // A "no" is final for this account and URL, even one given because the screen went away.
            co_await saveDecision(client, module, k::kDeclined);
            co_return;
        }
        // The question can stay open for a long time, and the transport or client may be destroyed
        // meanwhile; both are dereferenced on the next line.
        if (!transport || !client) throw ClosedError();
        const ordered_json record = createRecord(bot, bot.botId(transport->origin(), client->userId()), clientContext);
        // Carries the 409 out of the handler, because C++ does not allow co_await inside a catch
        // block and the list has to be fetched again.
        std::optional<ApiException> conflict;
        try {
            co_await transport->request(QStringLiteral("POST"), QString::fromLatin1(k::kBotsPath), record);
        } catch (const ApiException& error) {
            if (error.status() != k::kConflictStatus) throw;
            conflict = error;
        }
        if (conflict) {
            // Our id exists: an earlier attempt got through without its answer, or another client made it.
            const ordered_json again = co_await listBots(transport);
            // The URL decides, not the id: if the new list has it, the attempt counts as
            // installed; if not, the 409 is thrown and nothing is saved.
            if (!listsUrl(again, bot.url)) throw *conflict;
        }
    }
    co_await saveDecision(client, module, k::kInstalled);
}

}  // namespace

QString PresetBot::moduleName() const {
    return QString::fromLatin1(k::kModulePrefix) + sha256Hex(url);
}

QString PresetBot::botId(const QString& origin, const QString& userId) const {
    return sha256Hex(origin + QLatin1Char('|') + userId + QLatin1Char('|') + url).left(kBotIdLength);
}

QCoro::Task<void> PresetBot::ensure(ApiTransport& transport, ReliableClient& client, TextMap clientContext,
                                    PresetAsk ask) const {
    // The coroutine keeps its own copy of the bot, never this.
    return ensurePreset(*this, QPointer<ApiTransport>(&transport), QPointer<ReliableClient>(&client),
                        std::move(clientContext), std::move(ask));
}

}  // namespace tarvo
