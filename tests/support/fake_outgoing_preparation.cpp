/*
 * Serves one stored answer from the preparation route, reading it afresh on each request, so a
 * change made between requests shows in the next one.
 */
#include "tests/support/fake_outgoing_preparation.h"

#include <QByteArray>

#include "tests/support/fake_accounts.h"

namespace tarvo::test {

FakeOutgoingPreparation::FakeOutgoingPreparation(FakeTarvoServer& server)
    : m_accounts(server.accounts()), m_answer({{"status", "not_required"}}) {}

void FakeOutgoingPreparation::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/messages/prepare-outgoing", [this](const FakeRequest& request) {
        m_accounts.authenticate(request);
        // Follows authentication, so a request refused there fails alike whether or not the
        // service is offered. The delay is set only on the stored answer, not on errors thrown
        // here.
        if (!m_offered) throw FakeApiError{404, "not_found"};
        const auto body = request.jsonBody();
        // Only the presence of the two fields counts; their contents don't affect the answer.
        if (!body.contains("request_id") || !body.contains("message")) throw FakeApiError{400, "invalid_request"};
        FakeResponse response = FakeResponse::json(m_answer);
        response.delayBeforeHead = m_delay;
        return response;
    });
}

void FakeOutgoingPreparation::setReady(const std::string& text, const std::string& contentType,
                                       const std::string& processingId) {
    // The text travels as Base64, so "hi" is sent as "aGk=".
    const QByteArray body = QByteArray::fromStdString(text).toBase64();
    m_answer = {{"status", "ready"},
                {"processing_id", processingId},
                {"result",
                 {{"version", 1},
                  {"transforms", nlohmann::ordered_json::array()},
                  {"content_type", contentType},
                  {"body", body.toStdString()}}}};
}

}  // namespace tarvo::test
