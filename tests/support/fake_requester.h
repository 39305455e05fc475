#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/async/completion.h"

namespace tarvo::test {

// An in-process ApiRequester: records every request and answers it through a
// handler, without HTTP. While holding, requests wait until released, so a
// test decides when an answer arrives.
class FakeRequester : public ApiRequester {
public:
    struct Request {
        QString method;
        QString path;
        std::optional<nlohmann::ordered_json> body;
    };
    // Answers a request or throws (e.g. ApiException) to fail it.
    using Handler = std::function<nlohmann::ordered_json(const Request&)>;

    QCoro::Task<nlohmann::ordered_json> request(QString method, QString path,
                                                std::optional<nlohmann::ordered_json> body) override;
    QCoro::Task<void> uploadAttachment(nlohmann::ordered_json record) override;
    bool metadataOnly() const override { return false; }
    QString identityOrigin() const override;

    // Without a handler every request answers {}.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const std::vector<Request>& requests() const { return m_requests; }

    // While holding, new requests wait for release().
    void setHolding(bool holding) { m_holding = holding; }
    // Lets every waiting request go on to its handler.
    void release();
    // Requests recorded but not answered yet.
    int pending() const { return m_pending; }

private:
    Handler m_handler;
    std::vector<Request> m_requests;
    bool m_holding = false;
    Completion m_gate;
    int m_pending = 0;
};

}  // namespace tarvo::test
