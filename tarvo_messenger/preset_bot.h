#pragma once

#include <QCoroFwd>
#include <QString>
#include <functional>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

class ApiTransport;
class ReliableClient;

// Asks the user whether to add the preset bot; true only for a clear yes.
using PresetAsk = std::function<QCoro::Task<bool>()>;

// The built-in webhook bot the client offers to add to every account once.
struct PresetBot {
    // Display name, e.g. "Quillmate".
    QString name;
    // The https webhook URL (path "/webhook").
    QString url;

    // "preset-bot-" and the lower-case SHA-256 hex of the UTF-8 URL: where the
    // account's decision is kept, so a new URL is offered afresh.
    QString moduleName() const;
    // The first 32 lower-case hex characters of SHA-256 over the UTF-8 bytes of
    // "<origin>|<userId>|<url>": the same id on every attempt of one account.
    QString botId(const QString& origin, const QString& userId) const;

    // Settles the bot for the account: nothing once installed or declined; else
    // lists the bots, asks only when the URL is not among them, then creates
    // the bot or stores the decline. Throws the failed request (a 409 on create
    // only when a new list still lacks the bot) or module write; nothing is
    // stored then. Coroutine: the transport and client must outlive it, or
    // it ends with ClosedError.
    QCoro::Task<void> ensure(ApiTransport& transport, ReliableClient& client, TextMap clientContext,
                             PresetAsk ask) const;

    friend bool operator==(const PresetBot&, const PresetBot&) = default;
};

}  // namespace tarvo
