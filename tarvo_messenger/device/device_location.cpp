/*
 * Turns a location record into a DeviceLocation and ISO date-time texts into UTC times in
 * microseconds. fromMap reads the numbers, then the time, and checks the ranges last, so a field
 * of the wrong type fails with TypeError before any range is judged. parseIsoDateTime matches the
 * text against one pattern, works out whole seconds since the epoch and adds the fraction at the
 * end.
 */
#include "tarvo_messenger/device/device_location.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <cmath>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/device/device_keys.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
namespace k = device_keys;

namespace {

constexpr double kMaxLatitude = 90;
constexpr double kMaxLongitude = 180;
constexpr double kMaxAccuracyMetres = 100000;

[[noreturn]] void invalidDateTime() {
    throw FormatError("Invalid date-time");
}

double readNumber(const nlohmann::ordered_json& map, const char* key) {
    // A map that is no object is treated like a missing field: both end in the TypeError below.
    const auto* value = map.is_object() ? optionalValue(map, key) : nullptr;
    if (!value || !value->is_number()) throw TypeError(u"Location field is not a number: "_s + QLatin1StringView(key));
    return value->get<double>();
}

QString readText(const nlohmann::ordered_json& map, const char* key) {
    const auto* value = map.is_object() ? optionalValue(map, key) : nullptr;
    if (!value || !value->is_string()) throw TypeError(u"Location field is not a text: "_s + QLatin1StringView(key));
    return fromStd(value->get<std::string>());
}

bool within(double value, double low, double high) {
    // The limits themselves are inside, so latitude 90 and accuracy 0 pass.
    return std::isfinite(value) && value >= low && value <= high;
}

int capturedInt(const QRegularExpressionMatch& match, int group) {
    return match.captured(group).toInt();
}

}  // namespace

UtcMicros parseIsoDateTime(const QString& text) {
    // date, time (seconds and fraction optional), zone optional.
    static const QRegularExpression pattern(
        uR"(^([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?$)"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) invalidDateTime();

    // Absent seconds are captured as empty text, which toInt reads as 0: "12:34" becomes 12:34:00.
    // The pattern checks only the digits; 2024-02-30 or hour 24 fails at the isValid test below.
    const QDate date(capturedInt(match, 1), capturedInt(match, 2), capturedInt(match, 3));
    const QTime time(capturedInt(match, 4), capturedInt(match, 5), capturedInt(match, 6));
    if (!date.isValid() || !time.isValid()) invalidDateTime();

    // Padding on the right makes the digits count microseconds: "5" becomes "500000", "1234567" is
    // cut to "123456", and no fraction gives 0.
    const QString fraction = match.captured(7).left(6).leftJustified(6, u'0');
    const std::chrono::microseconds micros(fraction.toInt());

    const QString zone = match.captured(8);
    qint64 secondsSinceEpoch = 0;
    if (zone.isEmpty()) {
        // The machine's own time zone decides here, so one text can mean different instants on two
        // machines.
        const QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) invalidDateTime();
        secondsSinceEpoch = local.toSecsSinceEpoch();
    } else {
        int offsetSeconds = 0;
        if (zone != u"Z"_s) {
            const QString digits = zone.mid(1).remove(u':');
            const int hours = digits.left(2).toInt();
            const int minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
            if (hours > 23 || minutes > 59) invalidDateTime();
            // "-05:30" leaves the digits "0530" and gives -(5 * 60 + 30) * 60 = -19800 seconds.
            offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(u'-') ? -1 : 1);
        }
        // The written time runs ahead of UTC by the offset, so the offset is taken off:
        // 12:34:56+02:00 is 10:34:56 UTC.
        secondsSinceEpoch = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offsetSeconds;
    }
    return UtcMicros(std::chrono::seconds(secondsSinceEpoch)) + micros;
}

DeviceLocation DeviceLocation::fromMap(const nlohmann::ordered_json& map) {
    DeviceLocation location;
    location.latitude = readNumber(map, k::kLatitude);
    location.longitude = readNumber(map, k::kLongitude);
    location.accuracy = readNumber(map, k::kAccuracy);
    location.capturedAt = parseIsoDateTime(readText(map, k::kCapturedAt));
    if (!within(location.latitude, -kMaxLatitude, kMaxLatitude) ||
        !within(location.longitude, -kMaxLongitude, kMaxLongitude) ||
        !within(location.accuracy, 0, kMaxAccuracyMetres)) {
        throw FormatError("location");
    }
    return location;
}

}  // namespace tarvo
