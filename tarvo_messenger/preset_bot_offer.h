#pragma once

#include <QCoroFwd>
#include <QObject>
#include <chrono>
#include <functional>
#include <optional>

#include "message_pipeline/encoding/text_map.h"
#include "tarvo_messenger/preset_bot.h"

namespace tarvo {

class ApiTransport;
class ReliableClient;

// The chat screen's periodic offer of the preset bot: at most one attempt per
// 30 s (whole seconds since the last attempt started) until one attempt
// settles the bot, then nothing for the offer's life. Failures are dropped;
// the next attempt starts afresh.
class PresetBotOffer : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // The bot client context, gathered on each attempt.
    using ContextSource = std::function<QCoro::Task<TextMap>()>;

    static constexpr std::chrono::seconds kRetryInterval{30};

    // No bot: never offers. transport and client must outlive the offer; ask
    // must answer false once the asking screen is gone.
    PresetBotOffer(std::optional<PresetBot> bot, ApiTransport& transport, ReliableClient& client, ContextSource context,
                   PresetAsk ask, QObject* parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // One step of the main loop; never fails. Coroutine: may resume after the
    // offer is gone and then ends quietly.
    QCoro::Task<void> offerOnce();

    // Installed or declined during this offer's life.
    bool settled() const { return m_settled; }

private:
    std::optional<PresetBot> m_bot;
    ApiTransport& m_transport;
    ReliableClient& m_client;
    ContextSource m_context;
    PresetAsk m_ask;
    Clock m_clock;
    bool m_settled = false;
    // The start of the last attempt; the epoch, so the first call tries at once.
    std::chrono::system_clock::time_point m_attemptAt{};
};

}  // namespace tarvo
