#pragma once

#include <QSslConfiguration>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarvo::test {

// What a fake server answered: its status and its body as JSON (null when none or not JSON).
struct JsonAnswer {
    int status = 0;
    nlohmann::ordered_json body;

    // The body's "error" code, or empty.
    std::string error() const;
};

// Plain JSON requests to a fake server with a bearer token, as any client
// makes them; for the fake server's own tests, which need no product client.
class JsonClient {
public:
    // tls: the TLS settings to use (the process's default when none).
    explicit JsonClient(QString origin, std::optional<QSslConfiguration> tls = std::nullopt)
        : m_origin(std::move(origin)), m_tls(std::move(tls)) {}

    // path with its query, e.g. "/api/v1/history?chat_id=...".
    JsonAnswer get(const std::string& path, const std::string& token = {}) const;
    JsonAnswer post(const std::string& path, const nlohmann::ordered_json& body, const std::string& token = {}) const;

private:
    QString m_origin;
    std::optional<QSslConfiguration> m_tls;
};

}  // namespace tarvo::test
