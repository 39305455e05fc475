#pragma once

#include <QCoroFwd>
#include <QString>
#include <chrono>
#include <optional>

#include "message_pipeline/encoding/text_map.h"

namespace tarvo {

class ClientContextSource;
class MethodChannels;

// Where the platform part of the client context comes from. Both are
// optional and must outlive the calls that use them.
struct ClientContextPlatform {
    // The desktop host, once the entry point has made it; it answers first.
    ClientContextSource* host = nullptr;
    // Asked only without a host.
    const MethodChannels* channels = nullptr;
};

// "version", "platform" and "timezone" (and whatever else the platform adds):
// the host's context unchanged when there is a host (its failure reaches the
// caller); else the platform channel's text map; else, when that call fails or
// answers anything but a map of texts, {"version":"unknown","platform":"windows",
// "timezone":offsetTimezone()}.
QCoro::Task<TextMap> platformClientContext(ClientContextPlatform platform);

// The client context that heartbeats and bot requests carry: "app" (the
// presentation's title, "Tarvo" without one), then the platform's entries in
// their order, then "locale", the current language code.
QCoro::Task<TextMap> botClientContext(std::optional<QString> presentationTitle, ClientContextPlatform platform);

// The local time zone's offset from UTC now, as "UTC+05:30" or "UTC-03:00".
QString offsetTimezone();
// The same for a given offset from UTC; whole minutes, cut toward zero.
QString offsetTimezone(std::chrono::seconds offsetFromUtc);

}  // namespace tarvo
