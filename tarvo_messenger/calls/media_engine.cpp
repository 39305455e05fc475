#include "tarvo_messenger/calls/media_engine.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/calls/ice_keys.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

FormatError invalidConfig() {
    return FormatError("Invalid ICE configuration");
}

QString textOf(const ordered_json& value) {
    if (!value.is_string()) throw invalidConfig();
    return fromStd(value.get<std::string>());
}

IceServer serverFrom(const ordered_json& entry) {
    if (!entry.is_object()) throw invalidConfig();
    IceServer server;
    const ordered_json* urls = optionalValue(entry, ice_keys::kUrls);
    if (urls == nullptr) throw invalidConfig();
    if (urls->is_array()) {
        for (const auto& url : *urls) server.urls.append(textOf(url));
    } else {
        server.urls.append(textOf(*urls));
    }
    if (const ordered_json* username = optionalValue(entry, ice_keys::kUsername); username && !username->is_null()) {
        server.username = textOf(*username);
    }
    if (const ordered_json* credential = optionalValue(entry, ice_keys::kCredential);
        credential && !credential->is_null()) {
        if (!credential->is_string()) throw invalidConfig();
        std::string text = credential->get<std::string>();
        server.credential = SecretBytes(text.data(), static_cast<qsizetype>(text.size()));
        wipe(text);
    }
    return server;
}

}  // namespace

LocalizedText audioDeviceText(AudioDevice device) {
    return LocalizedText{
        device == AudioDevice::Microphone ? QStringLiteral("call_no_microphone") : QStringLiteral("call_no_speaker"),
        {}};
}

IceConfig iceConfigFromJson(const ordered_json& config) {
    if (!config.is_object()) throw invalidConfig();
    IceConfig result;
    if (const ordered_json* servers = optionalValue(config, ice_keys::kIceServers); servers && !servers->is_null()) {
        if (!servers->is_array()) throw invalidConfig();
        for (const auto& entry : *servers) result.servers.push_back(serverFrom(entry));
    }
    if (const ordered_json* policy = optionalValue(config, ice_keys::kTransportPolicy); policy && !policy->is_null()) {
        const QString name = textOf(*policy);
        if (name == QLatin1StringView(ice_keys::kPolicyRelay)) {
            result.transportPolicy = IceTransportPolicy::Relay;
        } else if (name == QLatin1StringView(ice_keys::kPolicyAll)) {
            result.transportPolicy = IceTransportPolicy::All;
        } else {
            throw invalidConfig();
        }
    }
    return result;
}

}  // namespace tarvo
