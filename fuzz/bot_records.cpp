// The bot list and a bot request's reply as the server sends them: every
// record is read, shown, sent back and checked for relevance, and fresh
// credentials are taken out of the reply.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_record.h"
#include "tarvo_messenger/bots/bot_requests.h"
#include "tarvo_messenger/bots/bot_settings_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    fuzz::ensureApplication();
    try {
        nlohmann::ordered_json reply = parseJson(fuzz::bytesOf(data, size));
        const TextMap context{{QStringLiteral("app"), QStringLiteral("Tarvo Halden")}};
        ChatEntry personal;
        personal.chatId = fuzz::text(fuzz::kChatId);
        personal.mode = QStringLiteral("cloud");
        ChatEntry channel = personal;
        channel.type = QStringLiteral("channel");
        const nlohmann::ordered_json* bots = reply.is_object() ? optionalValue(reply, "bots") : nullptr;
        if (bots && bots->is_array()) {
            for (const nlohmann::ordered_json& item : *bots) {
                if (!item.is_object()) continue;
                const BotRecord record(item);
                (void)botStatus(record);
                (void)botProcessingStatus(record);
                const nlohmann::ordered_json toggle = botToggleBody(record, context);
                // The server's own keys never go back.
                for (const char* key : {"status", "http_status", "connection_pending"}) {
                    if (toggle.contains(key)) std::abort();
                }
                (void)BotSettingsController::relevantTo(record, personal);
                (void)BotSettingsController::relevantTo(record, channel);
            }
        }
        const std::optional<BotCredentials> credentials = BotCredentials::take(reply, fuzz::text(fuzz::kServer));
        if (credentials) {
            // What the sheet shows is JSON again, and the reply keeps no token.
            (void)parseJson(credentials->text());
            const auto token = reply.find("token");
            if (token == reply.end() || !token->is_null()) std::abort();
        }
    } catch (const Error&) {
    }
    return 0;
}
