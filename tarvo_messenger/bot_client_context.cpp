/*
 * Builds the text map that describes this client. botClientContext() starts with the app name,
 * merges in what platformClientContext() finds, and adds the locale. The platform part comes from
 * the host, else from the method channel, else from a fixed fallback with the computed time zone
 * offset.
 */
#include "tarvo_messenger/bot_client_context.h"

#include <QCoroTask>
#include <QDateTime>
#include <QVariant>
#include <QVariantMap>

#include "engine/client_context_source.h"
#include "engine/method_channels.h"
#include "tarvo_messenger/device/device_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
namespace k = device_keys;

namespace {

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

TextMap fallbackContext() {
    return TextMap{{latin1(k::kVersion), latin1(k::kUnknown)},
                   {latin1(k::kPlatform), latin1(k::kFallbackPlatform)},
                   {latin1(k::kTimezone), offsetTimezone()}};
}

// The channel's answer as a text map, or nothing when it is not a map of texts.
std::optional<TextMap> textMap(const QVariant& answer) {
    if (answer.typeId() != QMetaType::QVariantMap) return std::nullopt;
    TextMap map;
    const QVariantMap entries = answer.toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // One value that is not a string rejects the whole map, so the caller uses the complete
        // fallback instead of a partial context.
        if (it.value().typeId() != QMetaType::QString) return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

QCoro::Task<std::optional<TextMap>> askChannel(const MethodChannels* channels) {
    if (!channels) co_return std::nullopt;
    try {
        const QVariant answer = co_await channels->invoke(latin1(k::kContextChannel), latin1(k::kContextMethod), {});
        co_return textMap(answer);
    } catch (const std::exception&) {
        // No platform side answers here; the fallback context stands in.
        co_return std::nullopt;
    }
}

}  // namespace

QCoro::Task<TextMap> platformClientContext(ClientContextPlatform platform) {
    if (platform.host) {
        TextMap context = co_await platform.host->clientContext();
        co_return context;
    }
    const std::optional<TextMap> answered = co_await askChannel(platform.channels);
    // An empty map still counts as an answer: the optional is engaged, so no fallback entries are
    // added.
    co_return answered ? *answered : fallbackContext();
}

QCoro::Task<TextMap> botClientContext(std::optional<QString> presentationTitle, ClientContextPlatform platform) {
    TextMap context{{latin1(k::kApp), presentationTitle.value_or(latin1(k::kDefaultApp))}};
    const TextMap platformContext = co_await platformClientContext(platform);
    for (const auto& [key, value] : platformContext) context.insert(key, value);
    context.insert(latin1(k::kLocale), l10n::language().code());
    co_return context;
}

QString offsetTimezone() {
    return offsetTimezone(std::chrono::seconds(QDateTime::currentDateTime().offsetFromUtc()));
}

QString offsetTimezone(std::chrono::seconds offsetFromUtc) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(offsetFromUtc).count();
    // The sign is split off first, because / and % on a negative count would both give negative
    // parts. 19800 seconds are 330 minutes, "UTC+05:30"; -90 seconds are cut to -1 minute,
    // "UTC-00:01"; -30 seconds are cut to 0, "UTC+00:00".
    const auto absolute = minutes < 0 ? -minutes : minutes;
    return u"UTC"_s + (minutes < 0 ? u'-' : u'+') +
           u"%1:%2"_s.arg(absolute / 60, 2, 10, QChar(u'0')).arg(absolute % 60, 2, 10, QChar(u'0'));
}

}  // namespace tarvo
