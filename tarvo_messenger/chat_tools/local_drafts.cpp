#include "tarvo_messenger/chat_tools/local_drafts.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "engine/secure_store.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/failed_task.h"
#include "message_pipeline/async/serial_chain.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/server_identity.h"

namespace tarvo {

namespace k = draft_keys;

// Shared with the operations under way, so saves still queued when the chat
// screen goes away find everything they need.
namespace detail {
struct LocalDraftsState {
    ReliableClient& client;
    SecureStore& store;
    QString identity;
    QString storeKey;
    std::shared_ptr<const SecretBytes> cachedKey;
    SerialChain saves;
};
}  // namespace detail

namespace {

using State = detail::LocalDraftsState;

QString moduleName() {
    return QString::fromLatin1(k::kModule);
}

std::shared_ptr<const SecretBytes> importKey(const QString& text) {
    auto bytes = std::make_shared<SecretBytes>(fromBase64(text));
    if (bytes->size() != crypto::kAesKeySize) throw FormatError("Invalid draft key");
    return bytes;
}

// Returns copies: co_return of the member itself would move it out of the cache.
QCoro::Task<std::shared_ptr<const SecretBytes>> readKey(std::shared_ptr<State> state, bool create) {
    if (std::shared_ptr<const SecretBytes> cached = state->cachedKey) co_return cached;
    std::optional<QString> text = co_await state->store.read(state->storeKey);
    if (!text) {
        if (!create) throw StateError("Draft key unavailable");
        QByteArray raw = crypto::randomBytes(crypto::kAesKeySize);
        text = toBase64(raw);
        wipe(raw);
        co_await state->store.write(state->storeKey, *text);
    }
    // Another operation may have cached the key meanwhile; both hold the same bytes.
    if (!state->cachedKey) state->cachedKey = importKey(*text);
    std::shared_ptr<const SecretBytes> key = state->cachedKey;
    co_return key;
}

nlohmann::ordered_json sealedModule(const SecretBytes& key, const QByteArray& identity, const SecretBytes& plaintext) {
    const QByteArray nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, plaintext.view(), identity);
    return nlohmann::ordered_json{{k::kBody, toStd(toBase64(sealed))}, {k::kNonce, toStd(toBase64(nonce))}};
}

QCoro::Task<void> store(std::shared_ptr<State> state, std::shared_ptr<const SecretBytes> plaintext) {
    if (plaintext->isEmpty()) {
        co_await state->client.saveModuleState(moduleName(), nlohmann::ordered_json::object());
        co_return;
    }
    const std::shared_ptr<const SecretBytes> key = co_await readKey(state, true);
    nlohmann::ordered_json module = sealedModule(*key, state->identity.toUtf8(), *plaintext);
    co_await state->client.saveModuleState(moduleName(), std::move(module));
}

nlohmann::ordered_json open(const SecretBytes& key, const QByteArray& identity, const nlohmann::ordered_json& module) {
    const QByteArray sealed = fromBase64(requireString(module, k::kBody));
    const QByteArray nonce = fromBase64(requireString(module, k::kNonce));
    const SecretBytes plaintext = crypto::aes256GcmOpen(key, nonce, sealed, identity);
    // Parsed in place, so no copy of the plaintext outlives its wiping.
    nlohmann::ordered_json drafts =
        parseJson(QByteArray::fromRawData(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    if (!drafts.is_object()) throw TypeError("Drafts are not an object");
    return drafts;
}

QCoro::Task<nlohmann::ordered_json> loadDrafts(std::shared_ptr<State> state) {
    const nlohmann::ordered_json module = state->client.moduleSnapshot(moduleName());
    if (module.is_object() && module.empty()) co_return nlohmann::ordered_json::object();
    const std::shared_ptr<const SecretBytes> key = co_await readKey(state, false);
    nlohmann::ordered_json drafts = open(*key, state->identity.toUtf8(), module);
    co_return drafts;
}

// Encoded at once, so later changes of the caller's map do not reach the save.
// An empty plaintext stands for the empty drafts object.
std::shared_ptr<const SecretBytes> encode(const nlohmann::ordered_json& drafts) {
    if (!drafts.is_object()) throw ArgumentError("Drafts are not an object");
    return std::make_shared<const SecretBytes>(drafts.empty() ? QByteArray() : jsonBytes(drafts));
}

}  // namespace

LocalDrafts::LocalDrafts(ReliableClient& client, const QString& serverIdentity, SecureStore& store)
    : m_state(std::make_shared<State>(
          State{client,
                store,
                accountIdentityText(serverIdentity, client.userId()),
                QString::fromLatin1(k::kStoreKeyPrefix) + accountIdentityDigest(serverIdentity, client.userId()),
                nullptr,
                {}})) {}

LocalDrafts::~LocalDrafts() = default;

QString LocalDrafts::identity() const {
    return m_state->identity;
}

QString LocalDrafts::storeKey() const {
    return m_state->storeKey;
}

QCoro::Task<std::shared_ptr<const SecretBytes>> LocalDrafts::key(bool create) {
    return readKey(m_state, create);
}

QCoro::Task<nlohmann::ordered_json> LocalDrafts::load() {
    return loadDrafts(m_state);
}

QCoro::Task<void> LocalDrafts::save(nlohmann::ordered_json drafts) {
    std::shared_ptr<const SecretBytes> plaintext;
    try {
        plaintext = encode(drafts);
    } catch (const Error&) {
        return failedTask(std::current_exception());  // the caller sees it in the future, like every failure
    }
    std::shared_ptr<State> state = m_state;
    // Not a coroutine: the lambda stays out of any coroutine body (GCC 12).
    return state->saves.run<void>([state, plaintext] { return store(state, plaintext); });
}

}  // namespace tarvo
