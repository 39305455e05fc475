#pragma once

#include <QString>
#include <chrono>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

// A UTC time to the microsecond (QDateTime keeps only milliseconds).
using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

// A shared location, read from the body of a location message.
struct DeviceLocation {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;  // metres
    UtcMicros capturedAt;

    // Reads a location record. Throws TypeError when "latitude", "longitude"
    // or "accuracy_m" is missing or not a number, or "captured_at" is not a
    // text; FormatError("Invalid date-time") when that text is no ISO 8601
    // date-time; FormatError("location") for a value out of range or not finite.
    static DeviceLocation fromMap(const nlohmann::ordered_json& map);

    bool operator==(const DeviceLocation& other) const = default;
};

// An ISO 8601 date-time in extended form, "2024-05-01T12:34:56.789012+02:00":
// "T" or a space between date and time, seconds and fraction optional (digits
// beyond the sixth are cut off), zone "Z" or "+HH:MM", "+HHMM", "+HH"; without
// a zone the time is local. Throws FormatError("Invalid date-time").
UtcMicros parseIsoDateTime(const QString& text);

}  // namespace tarvo
