/*
 * Supplies one random device id from secure storage, making and storing it when no well-formed id
 * is there. The first id() starts load() and keeps its task in m_pending; later calls, even while
 * that load still runs, take their result from the same task.
 */
#include "tarvo_messenger/device/device_identity.h"

#include <QCoroTask>
#include <algorithm>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "tarvo_messenger/device/device_keys.h"
#include "tarvo_messenger/session/session_backend.h"

namespace tarvo {

namespace {

constexpr qsizetype kIdBytes = 16;

// The backend is shared so that a load under way never outlives it.
QCoro::Task<QString> load(std::shared_ptr<SessionBackend> backend) {
    const std::optional<QString> stored = co_await backend->read();
    if (stored && DeviceIdentity::isValidId(*stored)) co_return *stored;
    // 16 random bytes give 32 hex characters, the length isValidId asks for.
    const QString fresh = toHex(crypto::randomBytes(kIdBytes));
    // Stored before it is returned, so a failed write reaches the caller instead of an id the next
    // start would not know.
    co_await backend->write(fresh);
    co_return fresh;
}

}  // namespace

DeviceIdentity::DeviceIdentity(SecureStore& store)
    : m_backend(std::make_shared<PlatformSessionBackend>(QString::fromLatin1(device_keys::kDeviceStoreKey), store)) {}

DeviceIdentity::~DeviceIdentity() = default;

QCoro::Task<QString> DeviceIdentity::id() {
    if (!m_pending.isValid()) m_pending = SharedTask<QString>(load(m_backend));
    return m_pending.get();
}

bool DeviceIdentity::isValidId(const QString& text) {
    if (text.size() != 2 * kIdBytes) return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

}  // namespace tarvo
