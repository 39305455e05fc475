#pragma once

#include <QCoroFwd>
#include <QHash>
#include <QLatin1StringView>
#include <QString>
#include <QVariant>
#include <functional>

#include "message_pipeline/errors.h"

namespace tarvo {

// A failure reported by, or on the way to, the platform side of a channel.
class ChannelException : public Error {
public:
    ChannelException(QString channel, QString code, const QString& message);

    const QString& channel() const { return m_channel; }
    // The platform's error code, e.g. "no_app"; kChannelNotAnswered when no handler exists.
    const QString& code() const { return m_code; }

private:
    QString m_channel;
    QString m_code;
};

// Error code of a call on a channel that nobody answers.
inline constexpr QLatin1StringView kChannelNotAnswered{"not_answered"};

// Named method channels to the platform side: whoever serves a channel registers
// a handler for its name; callers invoke a method with one argument. Channels
// that this platform does not serve simply have no handler.
class MethodChannels {
public:
    // Coroutine: gets the method name and its argument, answers a value or throws.
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    // Replaces any earlier handler of the channel.
    void setHandler(const QString& channel, Handler handler);
    void removeHandler(const QString& channel);
    bool hasHandler(const QString& channel) const;

    // Throws ChannelException (kChannelNotAnswered) when nobody answers the
    // channel, and passes on whatever the handler throws.
    QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant argument) const;

private:
    QHash<QString, Handler> m_handlers;
};

}  // namespace tarvo
