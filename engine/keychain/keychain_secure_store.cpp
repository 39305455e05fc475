#include "engine/keychain/keychain_secure_store.h"

#include <qt6keychain/keychain.h>
#include <QCoroSignal>
#include <QCoroTask>
#include <memory>

#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

// Every job is configured here so that no call can reach the plaintext store.
template <typename Job>
std::unique_ptr<Job> makeJob(const QString& service, const QString& key) {
    auto job = std::make_unique<Job>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts job and waits for it. The awaiter connects before start(), because
// a job that fails at once may finish inside start().
QCoro::Task<void> run(QKeychain::Job* job) {
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    // The keyring's text names the failure, never a value.
    throw StateError(QStringLiteral("Secure storage is not available: ") + job.errorString());
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail(*job);
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) fail(*job);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) fail(*job);
}

}  // namespace tarvo
