#include "tarvo_messenger/preset_bot_offer.h"

#include <QCoroTask>
#include <QPointer>
#include <exception>

namespace tarvo {

PresetBotOffer::PresetBotOffer(std::optional<PresetBot> bot, ApiTransport& transport, ReliableClient& client,
                               ContextSource context, PresetAsk ask, QObject* parent)
    : QObject(parent),
      m_bot(std::move(bot)),
      m_transport(transport),
      m_client(client),
      m_context(std::move(context)),
      m_ask(std::move(ask)),
      m_clock([] { return std::chrono::system_clock::now(); }) {}

QCoro::Task<void> PresetBotOffer::offerOnce() {
    if (!m_bot || m_settled) co_return;
    const auto now = m_clock();
    // Whole seconds, truncated: 29.9 s is still too early.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - m_attemptAt) < kRetryInterval) co_return;
    m_attemptAt = now;
    QPointer<PresetBotOffer> self(this);
    const PresetBot bot = *m_bot;
    try {
        TextMap context = co_await m_context();
        if (!self) co_return;
        co_await bot.ensure(m_transport, m_client, std::move(context), m_ask);
        if (!self) co_return;
        m_settled = true;
    } catch (const std::exception&) {
        // The offer is a courtesy: its failures never reach the loop; the next attempt comes in 30 s.
    }
}

}  // namespace tarvo
