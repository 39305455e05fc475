#pragma once

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/text_map.h"
#include "tarvo_messenger/bots/bot_record.h"

namespace tarvo {

class ApiTransport;

// A processor of the user's incoming or outgoing messages as the editor sends it.
struct BotProcessorConfig {
    bool enabled = false;
    QString url;
    qint64 timeoutMs = 3000;
    qint64 priority = 100;
    bool allPersonalChats = false;
    QStringList chatIds;

    bool operator==(const BotProcessorConfig&) const = default;
};

// What the bot editor sends on create and update; the texts already trimmed.
struct BotDraft {
    // Sent only when present.
    std::optional<BotProcessorConfig> incoming;
    std::optional<BotProcessorConfig> outgoing;
    QString id;
    QString name;
    QString url;
    QStringList chatIds;
    bool allPersonalChats = false;
    bool enabled = true;
    bool allowBots = false;
    QStringList permissions;
    // The switch; sent true only together with a webhook URL.
    bool autoConnect = false;

    bool operator==(const BotDraft&) const = default;
};

// The create and update body: "incoming_processor"?, "outgoing_processor"?,
// "client_context", "id", "name", "url", "chat_ids", "all_personal_chats",
// "enabled", "allow_bots", "permissions", "auto_connect".
nlohmann::ordered_json botEditorBody(const BotDraft& draft, const TextMap& clientContext);
// The record's own keys among the eleven a client may send, in their fixed
// order and unchanged, then "enabled" negated and "client_context"; the
// server's status keys never go back.
nlohmann::ordered_json botToggleBody(const BotRecord& record, const TextMap& clientContext);
// {"id","client_context"}
nlohmann::ordered_json botRotateBody(const BotRecord& record, const TextMap& clientContext);
// {"id"}: no client context.
nlohmann::ordered_json botDeleteBody(const BotRecord& record);

// GET the user's bots. Throws the request's failure, or FormatError("Invalid
// bot list") when "bots" is not a list of objects.
QCoro::Task<QList<BotRecord>> listBots(ApiTransport& transport);
// POST a create (newBot) or update body; the reply as it came.
QCoro::Task<nlohmann::ordered_json> saveBot(ApiTransport& transport, bool newBot, nlohmann::ordered_json body);
// The list's actions: "toggle" (an update), "rotate" or "delete", each with
// the body above; ArgumentError("Unknown bot action") for another word.
// clientContext is unused for "delete".
QCoro::Task<nlohmann::ordered_json> changeBot(ApiTransport& transport, QString action, BotRecord record,
                                              TextMap clientContext);

// The action words of changeBot.
inline constexpr char kBotToggle[] = "toggle";
inline constexpr char kBotRotate[] = "rotate";
inline constexpr char kBotDelete[] = "delete";

// Freshly issued bot credentials, shown once for the user to copy and never
// stored: the sheet's JSON text lives only in this zero-filling buffer.
class BotCredentials {
public:
    // Nothing when the reply's "token" is absent or null. Takes the token and
    // webhook secret out of reply (their strings are wiped and set to null),
    // so that no other copy outlives the sheet. apiBase is the server origin.
    static std::optional<BotCredentials> take(nlohmann::ordered_json& reply, const QString& apiBase);

    // The JSON text indented by two spaces: "api_base", "bot_id", "api_token",
    // "webhook_secret" (null when absent). The caller wipes its copy (wipeText).
    QString text() const;

private:
    explicit BotCredentials(SecretBytes json) : m_json(std::move(json)) {}
    SecretBytes m_json;
};

}  // namespace tarvo
