/*
 * Keeps at most one handler per channel name and forwards each call to it, turning a missing
 * handler into a ChannelException.
 */
#include "engine/method_channels.h"

#include <QCoroTask>

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

ChannelException::ChannelException(QString channel, QString code, const QString& message)
    : Error(message), m_channel(std::move(channel)), m_code(std::move(code)) {}

void MethodChannels::setHandler(const QString& channel, Handler handler) {
    // An empty function is never stored, so an entry in the hash means a callable handler, which
    // hasHandler relies on.
    if (!handler) {
        removeHandler(channel);
        return;
    }
    m_handlers.insert(channel, handler);
}

void MethodChannels::removeHandler(const QString& channel) {
    m_handlers.remove(channel);
}

bool MethodChannels::hasHandler(const QString& channel) const {
    return m_handlers.contains(channel);
}

QCoro::Task<QVariant> MethodChannels::invoke(QString channel, QString method, QVariant argument) const {
    // A copy, so that a handler removed or replaced while this call waits stays alive.
    const Handler handler = m_handlers.value(channel);
    // value() gives an empty Handler for an unknown name, so this one test covers the lookup.
    if (!handler) {
        throw ChannelException(channel, QString(kChannelNotAnswered),
                               u"No handler for method "_s + method + u" on channel "_s + channel);
    }
    QVariant answer = co_await handler(std::move(method), std::move(argument));
    co_return answer;
}

}  // namespace tarvo
