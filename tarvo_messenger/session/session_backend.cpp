/*
 * Binds one secure-store key to reading, writing and deleting text. Reads and writes hand back the
 * store's own task, while clearing is a read, an optional token check and a removal with waits in
 * between, so callers must queue their calls if no write may fall between those steps.
 */
#include "tarvo_messenger/session/session_backend.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "engine/secure_store.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/session/session_keys.h"

namespace tarvo {

namespace {

// True when text is not JSON, or is JSON whose "token" is exactly expected.
bool belongsToToken(const QString& text, const QString& expected) {
    nlohmann::ordered_json parsed;
    try {
        parsed = parseJson(text);
    } catch (const FormatError&) {
        // Text that cannot be parsed shows no other token that would have to be kept, so it counts
        // as a match.
        return true;
    }
    if (!parsed.is_object()) return false;
    const auto token = parsed.find(session_keys::kToken);
    if (token == parsed.end() || !token->is_string()) return false;
    return QString::fromStdString(token->get<std::string>()) == expected;
}

}  // namespace

PlatformSessionBackend::PlatformSessionBackend(QString key, SecureStore& store)
    : m_key(std::move(key)), m_store(store) {}

QCoro::Task<std::optional<QString>> PlatformSessionBackend::read() {
    return m_store.read(m_key);
}

QCoro::Task<void> PlatformSessionBackend::write(QString text) {
    return m_store.write(m_key, std::move(text));
}

QCoro::Task<void> PlatformSessionBackend::clear(std::optional<QString> expectedToken) {
    // The key and the store reference are copied into the coroutine, so the steps after the first
    // wait do not touch this object.
    const QString key = m_key;
    SecureStore& store = m_store;
    const std::optional<QString> stored = co_await store.read(key);
    if (!stored) co_return;
    if (expectedToken && !belongsToToken(*stored, *expectedToken)) co_return;
    co_await store.remove(key);
}

}  // namespace tarvo
