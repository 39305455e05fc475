/*
 * Records each request, lets it wait at a shared gate while holding, then answers it through the
 * handler.
 */
#include "tests/support/fake_requester.h"

#include <QCoroTask>

namespace tarvo::test {

QCoro::Task<nlohmann::ordered_json> FakeRequester::request(QString method, QString path,
                                                           std::optional<nlohmann::ordered_json> body) {
    Request request{std::move(method), std::move(path), std::move(body)};
    m_requests.push_back(request);
    ++m_pending;
    if (m_holding) {
        // The copy keeps the gate this request waits on when release() replaces m_gate.
        const Completion gate = m_gate;
        co_await gate.wait();
    }
    // Counted down before the handler runs, so a throwing handler leaves no request pending.
    --m_pending;
    if (!m_handler) co_return nlohmann::ordered_json::object();
    co_return m_handler(request);
}

QCoro::Task<void> FakeRequester::uploadAttachment(nlohmann::ordered_json) {
    co_return;
}

QString FakeRequester::identityOrigin() const {
    return QStringLiteral("https://tarvohalden.app");
}

void FakeRequester::release() {
    m_gate.complete();
    m_gate = Completion();
}

}  // namespace tarvo::test
