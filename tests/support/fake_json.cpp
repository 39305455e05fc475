/*
 * Reads typed fields from a request body, turning a missing or mistyped one into a 400 answer. A
 * body that is not an object fails the same way, since find then gives end().
 */
#include "tests/support/fake_json.h"

#include <nlohmann/json.hpp>

#include "tests/support/fake_server.h"

namespace tarvo::test {

std::string requireStringField(const nlohmann::ordered_json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw FakeApiError{400, "invalid_request"};
    return it->get<std::string>();
}

std::int64_t requireIntField(const nlohmann::ordered_json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) throw FakeApiError{400, "invalid_request"};
    return it->get<std::int64_t>();
}

}  // namespace tarvo::test
