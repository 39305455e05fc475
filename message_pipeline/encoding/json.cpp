/*
 * Writes JSON values as compact text, parses text back, and reads typed values out of parsed
 * objects. Writing goes from jsonBytes and jsonText through dumpJson to a recursive writer that
 * appends to one string and leaves the harder cases to the library. Parsing ends in the QByteArray
 * overload, which turns library errors into FormatError. The require readers fetch through
 * required and the optional ones through optionalValue, then check the type before converting. No
 * state is kept between calls.
 */
#include "message_pipeline/encoding/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view expected) {
    // Both texts go into one arg call, so a %2 inside the field name is not taken for the second
    // placeholder.
    throw FormatError(QStringLiteral("Invalid JSON field \"%1\": expected %2")
                          .arg(QString::fromUtf8(what.data(), qsizetype(what.size())),
                               QString::fromUtf8(expected.data(), qsizetype(expected.size()))));
}

const ordered_json& object(const ordered_json& json) {
    if (!json.is_object()) throw FormatError("Invalid JSON: expected an object");
    return json;
}

const ordered_json& required(const ordered_json& json, std::string_view key) {
    const auto& obj = object(json);
    // find on a value that is not an object also gives end(), so object() runs first to report the
    // wrong type instead of a missing field.
    auto it = obj.find(std::string(key));
    if (it == obj.end()) {
        throw FormatError(
            QStringLiteral("Missing JSON field \"%1\"").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    }
    // A null value counts as present here and fails later in the caller's type check. The
    // reference points into json and lives only as long as it.
    return *it;
}

// The library's own compact form of one value.
void appendDump(std::string& out, const ordered_json& json) {
    // Strict handling makes the library throw type_error on invalid UTF-8, which dumpJson turns
    // into FormatError.
    out += json.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
}

// Printable ASCII other than '"' and '\\' is written as it stands; anything
// else (escapes, UTF-8 to check) goes through the library's writer.
bool isVerbatim(const std::string& text) {
    return std::all_of(text.cbegin(), text.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
    });
}

void appendString(std::string& out, const std::string& text, const ordered_json* value) {
    if (!isVerbatim(text)) {
        // Object keys come with a null value pointer and are wrapped in a temporary JSON string
        // for the library to escape.
        appendDump(out, value ? *value : ordered_json(text));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    // The longest texts, -9223372036854775808 and 18446744073709551615, take 20 characters, so
    // to_chars cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

// Writes the same text as the library's dump, straight into out: whole
// strings at once instead of byte by byte, which is most of a sealed
// record's text. Numbers other than integers take the library's writer.
void appendCompact(std::string& out, const ordered_json& json) {
    switch (json.type()) {
        case ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : json.get_ref<const ordered_json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                appendString(out, key, nullptr);
                out += ':';
                appendCompact(out, value);
            }
            out += '}';
            break;
        }
        case ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& value : json.get_ref<const ordered_json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                appendCompact(out, value);
            }
            out += ']';
            break;
        }
        case ordered_json::value_t::string:
            appendString(out, json.get_ref<const std::string&>(), &json);
            break;
        case ordered_json::value_t::number_integer:
            appendInteger(out, json.get<std::int64_t>());
            break;
        case ordered_json::value_t::number_unsigned:
            appendInteger(out, json.get<std::uint64_t>());
            break;
        case ordered_json::value_t::boolean:
            out += json.get<bool>() ? "true" : "false";
            break;
        case ordered_json::value_t::null:
            out += "null";
            break;
        default:
            // Floats arrive here, so 2.0 keeps its fraction and cannot be confused with the
            // integer 2.
            appendDump(out, json);
            break;
    }
}

}  // namespace

std::string dumpJson(const ordered_json& json) {
    try {
        std::string out;
        // Works on a local string, so a failure part way leaves no partial text with the caller.
        appendCompact(out, json);
        return out;
    } catch (const ordered_json::type_error&) {
        throw FormatError("Invalid UTF-8 in JSON text");
    }
}

QByteArray jsonBytes(const ordered_json& json) {
    return QByteArray::fromStdString(dumpJson(json));
}

QString jsonText(const ordered_json& json) {
    return fromStd(dumpJson(json));
}

ordered_json parseJson(const QByteArray& bytes) {
    // The library's lexer takes a NUL byte for the end of input and would
    // accept whatever follows it. A raw NUL is never valid in a JSON text
    // (U+0000 inside a string is written as an escape), so refuse it here.
    if (bytes.contains('\0')) throw FormatError("Invalid JSON");
    try {
        // The base exception type caught below also covers out_of_range, thrown for a number too
        // large for a double such as 1e400.
        return ordered_json::parse(bytes.cbegin(), bytes.cend());
    } catch (const ordered_json::exception&) {
        throw FormatError("Invalid JSON");
    }
}

ordered_json parseJson(const QString& text) {
    return parseJson(text.toUtf8());
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

bool isJsonInteger(const ordered_json& value) {
    // True for the library's signed and unsigned integer kinds alike.
    return value.is_number_integer();
}

qint64 asInt(const ordered_json& value, std::string_view what) {
    // The parser stores non-negative integers as unsigned, so this branch must come first:
    // is_number_integer is true for them too, and a plain signed read would turn
    // 9223372036854775808 into a negative number. 9223372036854775807 still passes.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max())) fail(what, "a 64-bit integer");
        return qint64(unsignedValue);
    }
    // An integer too large even for 64 bits unsigned is parsed as a float and is refused here.
    if (!value.is_number_integer()) fail(what, "an integer");
    return value.get<std::int64_t>();
}

QString asString(const ordered_json& value, std::string_view what) {
    if (!value.is_string()) fail(what, "a string");
    return fromStd(value.get_ref<const std::string&>());
}

QString requireString(const ordered_json& json, std::string_view key) {
    return asString(required(json, key), key);
}

std::optional<QString> optionalString(const ordered_json& json, std::string_view key) {
    const auto* value = optionalValue(json, key);
    if (!value) return std::nullopt;
    return asString(*value, key);
}

qint64 requireInt(const ordered_json& json, std::string_view key) {
    return asInt(required(json, key), key);
}

std::optional<qint64> optionalInt(const ordered_json& json, std::string_view key) {
    const auto* value = optionalValue(json, key);
    if (!value) return std::nullopt;
    return asInt(*value, key);
}

double requireNumber(const ordered_json& json, std::string_view key) {
    const auto& value = required(json, key);
    if (!value.is_number()) fail(key, "a number");
    // Integers beyond 2^53 may be rounded by this conversion.
    return value.get<double>();
}

bool requireBool(const ordered_json& json, std::string_view key) {
    const auto& value = required(json, key);
    if (!value.is_boolean()) fail(key, "a boolean");
    return value.get<bool>();
}

std::optional<bool> optionalBool(const ordered_json& json, std::string_view key) {
    const auto* value = optionalValue(json, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) fail(key, "a boolean");
    return value->get<bool>();
}

const ordered_json& requireObject(const ordered_json& json, std::string_view key) {
    const auto& value = required(json, key);
    if (!value.is_object()) fail(key, "an object");
    return value;
}

const ordered_json& requireArray(const ordered_json& json, std::string_view key) {
    const auto& value = required(json, key);
    if (!value.is_array()) fail(key, "an array");
    return value;
}

const ordered_json* optionalValue(const ordered_json& json, std::string_view key) {
    const auto& obj = object(json);
    auto it = obj.find(std::string(key));
    // A null member is treated like a missing one, unlike in required. The pointer refers into
    // json, so it must not outlive it.
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace tarvo
