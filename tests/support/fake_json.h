#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tarvo::test {

// Checked reads of a request body for the fake endpoints; each throws
// FakeApiError(400, "invalid_request") when key is missing or of another type.
std::string requireStringField(const nlohmann::ordered_json& body, const char* key);
std::int64_t requireIntField(const nlohmann::ordered_json& body, const char* key);

}  // namespace tarvo::test
