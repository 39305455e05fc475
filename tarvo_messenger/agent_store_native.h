#pragma once

#include <QCoroFwd>

namespace tarvo {

class DesktopHost;
class MethodChannels;

// Opens the agent store: through the desktop host when there is one, else
// with the method "agentStore" on the platform channel "co.tarvo/actions".
// Passes on every failure (StateError "desktop_open_failed" from the host,
// ChannelException from the channel). Both must outlive the call.
QCoro::Task<void> openAgentStore(DesktopHost* host, const MethodChannels* channels);

}  // namespace tarvo
