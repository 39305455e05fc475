/*
 * Polls the server for the results of watched messages and spreads the answers to shared holder
 * objects. Watching an id creates its holder, starts the timer and queues an early poll; each poll
 * sends one batch taken in rotation, and apply writes the answer into the holders still watched.
 * The watch table and the order list hold the same ids and must change together. A failed request
 * leaves the holders alone, while a switched-off service sets a flag that makes later polls return
 * at once.
 */
#include "tarvo_messenger/incoming_processing.h"

#include <QCoroTask>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/incoming_keys.h"

namespace tarvo {

namespace k = incoming_keys;

namespace {

nlohmann::ordered_json requestBody(const QStringList& batch) {
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const QString& id : batch) ids.push_back(toStd(id));
    return nlohmann::ordered_json{{k::kIds, std::move(ids)}};
}

}  // namespace

// A default-constructed JSON value is null, which stands for no result yet.
ProcessingResult::ProcessingResult() : m_value(std::make_unique<nlohmann::ordered_json>()) {}

ProcessingResult::~ProcessingResult() = default;

nlohmann::ordered_json ProcessingResult::value() const {
    return *m_value;
}

QByteArray ProcessingResult::text() const {
    return jsonBytes(*m_value);
}

// Compares serialized text, and ordered JSON keeps key order, so the same keys in another order
// count as a change. The value is stored before the signal, so listeners read the new one.
void ProcessingResult::setValue(const nlohmann::ordered_json& value) {
    if (jsonBytes(value) == text()) return;
    *m_value = value;
    Q_EMIT changed();
}

IncomingProcessing::IncomingProcessing(ApiRequester& transport, std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), m_transport(transport) {
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &IncomingProcessing::startPoll);
}

IncomingProcessing::~IncomingProcessing() = default;

std::shared_ptr<ProcessingResult> IncomingProcessing::watch(const QString& messageId) {
    // Looking up an unknown id inserts an entry with count 0, which marks the first watch. The
    // holder is made with new because make_shared cannot reach the private constructor.
    Watch& watch = m_watches[messageId];
    if (watch.count == 0) {
        watch.result.reset(new ProcessingResult());
        m_order.append(messageId);
    }
    ++watch.count;
    if (!m_timer.isActive()) m_timer.start();
    // Runs once control is back in the event loop, so ids watched in one go can share the first
    // batch instead of each waiting for the timer.
    QTimer::singleShot(0, this, &IncomingProcessing::startPoll);
    return watch.result;
}

// An id that is not watched is ignored. A caller may still keep the holder after the last unwatch,
// but it gets no more updates, and a later watch makes a new one.
void IncomingProcessing::unwatch(const QString& messageId) {
    const auto it = m_watches.find(messageId);
    if (it != m_watches.end() && it->count > 1) {
        --it->count;
    } else if (it != m_watches.end()) {
        m_watches.erase(it);
        m_order.removeOne(messageId);
    }
    if (m_watches.isEmpty()) m_timer.stop();
}

void IncomingProcessing::startPoll() {
    // poll() never fails.
    launch(this, poll(), nullptr);
}

QCoro::Task<void> IncomingProcessing::poll() {
    // Dropped, not joined: the next tick takes the next batch anyway.
    if (m_flight.isRunning() || m_disabled || m_order.isEmpty()) co_return;
    QCoro::Task<void> flight = m_flight.run([this] { return fetch(nextBatch()); });
    co_await std::move(flight);
}

// Needs a non-empty list, as poll checks, because of the modulo. With 120 ids the batches are
// 0–49, 50–99, then 100–119 followed by 0–29; the offset is then 150, which wraps to 30.
QStringList IncomingProcessing::nextBatch() {
    m_offset %= m_order.size();
    const QStringList rotated = m_order.mid(m_offset) + m_order.mid(0, m_offset);
    const QStringList batch = rotated.mid(0, kBatchSize);
    m_offset += batch.size();
    return batch;
}

QCoro::Task<void> IncomingProcessing::fetch(QStringList batch) {
    QPointer<IncomingProcessing> self(this);
    nlohmann::ordered_json answer;
    try {
        QCoro::Task<nlohmann::ordered_json> request =
            m_transport.request(QStringLiteral("POST"), QString::fromLatin1(k::kResultsPath), requestBody(batch));
        answer = co_await std::move(request);
    } catch (const ApiException& e) {
        if (self && e.status() == 404) m_disabled = true;
        co_return;
    } catch (const std::exception&) {
        co_return;  // Holders keep their last values; the next tick tries again.
    }
    // Nothing of a poller that is gone is used after the request: its answer is dropped.
    if (!self) co_return;
    try {
        apply(batch, answer);
    } catch (const TypeError&) {
        // A malformed answer changes no holder; the next tick tries again.
    }
}

// Checks the shape of the whole answer before touching a holder, so a malformed one changes
// nothing. If it gives no results, every watched id of the batch becomes null.
void IncomingProcessing::apply(const QStringList& batch, const nlohmann::ordered_json& answer) {
    const auto enabled = answer.find(k::kEnabled);
    if (enabled != answer.end() && enabled->is_boolean() && !enabled->get<bool>()) {
        m_disabled = true;
        return;
    }
    const nlohmann::ordered_json* given = optionalValue(answer, k::kResults);
    const nlohmann::ordered_json results = given ? *given : nlohmann::ordered_json::object();
    if (!results.is_object()) throw TypeError("Processing results are not an object");
    for (const QString& id : batch) {
        const auto watch = m_watches.constFind(id);
        // The id may have been unwatched while the request was running.
        if (watch == m_watches.constEnd()) continue;
        const auto result = results.find(toStd(id));
        const bool isObject = result != results.end() && result->is_object();
        watch->result->setValue(isObject ? *result : nlohmann::ordered_json());
    }
}

}  // namespace tarvo
