#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace tarvo {

// One query parameter: name and raw (unencoded) value.
using QueryItem = std::pair<QString, QString>;

// Encodes text as a form query component: UTF-8, a blank becomes "+", and
// everything but letters, digits and "-._~" becomes a percent escape. Ids and
// server-supplied cursors can therefore never add or alter query parameters.
QString encodeQueryComponent(const QString& text);

// path, "?" and the items as name=value joined by "&", each part encoded with
// encodeQueryComponent(); path unchanged when items is empty.
// Example: apiPathWithQuery("/api/v1/keys", {{"user_id", "a b&c"}})
//          == "/api/v1/keys?user_id=a+b%26c"
QString apiPathWithQuery(const QString& path, const std::vector<QueryItem>& items);

}  // namespace tarvo
