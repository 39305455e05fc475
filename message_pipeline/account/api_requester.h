#pragma once

#include <QCoroFwd>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

// What the pipeline's lower layer needs from the account's API transport.
// Implemented by ApiTransport, faked in tests.
class ApiRequester {
public:
    virtual ~ApiRequester() = default;

    // Sends method ("GET" or "POST") to path, which must begin with "/api/v1/"
    // and may carry a query built with apiPathWithQuery(). body, when given,
    // is sent as JSON. Returns the answer's JSON object.
    // Throws ApiException (status outside 200-299), TimeoutError, NetworkError,
    // FormatError (body not JSON, "Response too large"), TypeError (not an object),
    // ArgumentError (path outside "/api/v1/").
    virtual QCoro::Task<nlohmann::ordered_json> request(QString method, QString path,
                                                        std::optional<nlohmann::ordered_json> body) = 0;

    // Uploads an attachment upload record {"id", "chat_id", "kind"?, "size",
    // "sha256", "data"}; completes once the server holds the attachment.
    virtual QCoro::Task<void> uploadAttachment(nlohmann::ordered_json record) = 0;

    // True when message synchronisation should ask for records without content.
    virtual bool metadataOnly() const = 0;

    // The server identity of the transport's origin (bound into stored data).
    virtual QString identityOrigin() const = 0;
};

}  // namespace tarvo
