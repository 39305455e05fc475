/*
 * Asks the server for its version through the given requester and turns the version field of the
 * reply into text, with a failed request ending as no value.
 */
#include "tarvo_messenger/server_version.h"

#include <QCoroTask>
#include <exception>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/api_requester.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/about_keys.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

std::optional<QString> versionText(const ordered_json& reply) {
    const ordered_json* version = optionalValue(reply, about_keys::kVersion);
    if (!version || version->is_null()) return std::nullopt;
    if (version->is_string()) return fromStd(version->get<std::string>());
    // A value that is not a string is kept as its JSON text, so 3 becomes "3"; strings leave
    // earlier because dumping would add quotes.
    return fromStd(dumpJson(*version));
}

}  // namespace

QCoro::Task<std::optional<QString>> fetchServerVersion(ApiRequester& api) {
    ordered_json reply;
    try {
        reply = co_await api.request(QStringLiteral("GET"), QString::fromLatin1(about_keys::kVersionPath), {});
    } catch (const std::exception&) {
        // The sheet shows every failure the same way: the version is unavailable.
        co_return std::nullopt;
    }
    co_return versionText(reply);
}

}  // namespace tarvo
