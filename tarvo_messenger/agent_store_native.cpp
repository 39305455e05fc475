/*
 * Opens the agent store by one of two routes, waiting for the chosen one to finish and letting its
 * failure reach the caller.
 */
#include "tarvo_messenger/agent_store_native.h"

#include <QCoroTask>
#include <QVariant>

#include "engine/method_channels.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/desktop/desktop_host.h"

namespace tarvo {

namespace {
// Without a desktop host the platform side may open the store.
constexpr char kActionsChannel[] = "co.tarvo/actions";
constexpr char kAgentStoreMethod[] = "agentStore";
}  // namespace

// The host wins when both are given, and its failure does not fall back to the channel. With
// neither, it throws before invoking anything.
QCoro::Task<void> openAgentStore(DesktopHost* host, const MethodChannels* channels) {
    if (host) {
        co_await host->openAgentStore();
        co_return;
    }
    if (!channels)
        throw ChannelException(QString::fromLatin1(kActionsChannel), QString(kChannelNotAnswered),
                               QStringLiteral("No platform channels"));
    co_await channels->invoke(QString::fromLatin1(kActionsChannel), QString::fromLatin1(kAgentStoreMethod), QVariant());
}

}  // namespace tarvo
