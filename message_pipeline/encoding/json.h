#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// The one compact JSON form, used wherever a JSON text is compared, stored
// or bound into a seal: no white space, keys in insertion order, non-ASCII
// characters as raw UTF-8 (not \u escapes), control characters as \u00XX.
// Example: {"a":1,"b":"ä"}. Throws FormatError when a string holds invalid UTF-8.
std::string dumpJson(const nlohmann::ordered_json& json);
QByteArray jsonBytes(const nlohmann::ordered_json& json);
QString jsonText(const nlohmann::ordered_json& json);

// Parses one JSON value (RFC 8259, strict UTF-8). Throws FormatError("Invalid JSON").
nlohmann::ordered_json parseJson(const QByteArray& bytes);
nlohmann::ordered_json parseJson(const QString& text);

// UTF-8 conversions between Qt and the JSON library.
std::string toStd(const QString& text);
QString fromStd(const std::string& text);

// A number written without fraction or exponent (2 is, 2.0 is not).
bool isJsonInteger(const nlohmann::ordered_json& value);

// Strict reads of a single value; what names it in the error text.
// Throw FormatError on a wrong type.
qint64 asInt(const nlohmann::ordered_json& value, std::string_view what);
QString asString(const nlohmann::ordered_json& value, std::string_view what);

// Checked accessors of an object's keys. Each throws FormatError when json is
// not an object, a required key is missing or a value has the wrong type.
// An optional key that is missing or null reads as nullopt.
QString requireString(const nlohmann::ordered_json& json, std::string_view key);
std::optional<QString> optionalString(const nlohmann::ordered_json& json, std::string_view key);
// Integers fit in 64 bits signed; floats such as 2.0 are refused.
qint64 requireInt(const nlohmann::ordered_json& json, std::string_view key);
std::optional<qint64> optionalInt(const nlohmann::ordered_json& json, std::string_view key);
// Any JSON number, integer or not.
double requireNumber(const nlohmann::ordered_json& json, std::string_view key);
bool requireBool(const nlohmann::ordered_json& json, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::ordered_json& json, std::string_view key);
const nlohmann::ordered_json& requireObject(const nlohmann::ordered_json& json, std::string_view key);
const nlohmann::ordered_json& requireArray(const nlohmann::ordered_json& json, std::string_view key);
// The value under key, or nullptr when missing or null; any type.
const nlohmann::ordered_json* optionalValue(const nlohmann::ordered_json& json, std::string_view key);

}  // namespace tarvo
