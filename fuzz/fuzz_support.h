#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "message_pipeline/account/account_storage.h"
#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/crypto/secret_bytes.h"
#include "message_pipeline/dh/dh_identity.h"

// Shared by the fuzz targets and the seed generator: fixed parties, keys and
// a pad, so that seeds written by the generator open in the targets.
namespace tarvo::fuzz {

inline constexpr char kAlice[] = "alice";
inline constexpr char kBob[] = "bob";
inline constexpr char kChatId[] = "00112233445566778899aabbccddeeff";
inline constexpr char kClientMessageId[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kAttachmentId[] = "fedcba9876543210fedcba9876543210";
inline constexpr char kPadId[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kServer[] = "https://chat.example.org";
inline constexpr char kPassword[] = "correct horse battery staple";

QString text(const char* latin1);

// The QCoreApplication the coroutine code needs; made once per process.
void ensureApplication();

QByteArray bytesOf(const std::uint8_t* data, std::size_t size);

// A fixed key pair: the scalar is n in 32 big-endian bytes. Alice is 1, Bob 2.
DhIdentity identity(int n);

// The file text of a two-row pad between Alice and Bob.
SecretBytes padFile();

// A plain text envelope from Alice to Bob in the fixed chat.
nlohmann::ordered_json outboxEntry();
// Alice's account document at cursor 0, with outboxEntry() queued when withOutbox.
nlohmann::ordered_json accountDocument(bool withOutbox);

namespace detail {
struct Outcome {
    std::exception_ptr error;
};
template <typename T>
QCoro::Task<Outcome> capture(QCoro::Task<T> task, std::optional<T>* result) {
    try {
        T value = co_await task;
        result->emplace(std::move(value));
    } catch (...) {
        co_return Outcome{std::current_exception()};
    }
    co_return Outcome{};
}
QCoro::Task<Outcome> captureVoid(QCoro::Task<void> task);
}  // namespace detail

// Runs the task to its end on a nested event loop (harness only) and returns
// its result or re-throws its failure.
template <typename T>
T await(QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        auto outcome = QCoro::waitFor(detail::captureVoid(std::move(task)));
        if (outcome.error) std::rethrow_exception(outcome.error);
    } else {
        std::optional<T> result;
        auto outcome = QCoro::waitFor(detail::capture(std::move(task), &result));
        if (outcome.error) std::rethrow_exception(outcome.error);
        return std::move(*result);
    }
}

// Hands out a fixed document and keeps what is written.
class MemoryStorage : public AccountStorage {
public:
    QCoro::Task<std::optional<nlohmann::ordered_json>> read() override;
    QCoro::Task<void> write(QByteArray documentText) override;
    QCoro::Task<void> close() override;

    std::optional<nlohmann::ordered_json> stored;
};

// Answers every request with the same JSON value.
class ScriptedRequester : public ApiRequester {
public:
    QCoro::Task<nlohmann::ordered_json> request(QString method, QString path,
                                                std::optional<nlohmann::ordered_json> body) override;
    QCoro::Task<void> uploadAttachment(nlohmann::ordered_json record) override;
    bool metadataOnly() const override { return false; }
    QString identityOrigin() const override;

    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
};

}  // namespace tarvo::fuzz
