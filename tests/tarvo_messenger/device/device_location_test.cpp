/*
 * Checks how a JSON location record becomes a DeviceLocation and how its ISO date and time text
 * becomes a UTC time point in microseconds. fromMap reports missing or mistyped values as
 * TypeError before it looks at ranges; values out of range and unreadable times give a
 * FormatError. The capture time follows the same rules as parseIsoDateTime, which is also tested
 * directly. The helpers utc and record build the expected times and the input records.
 */
#include "tarvo_messenger/device/device_location.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/errors.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono;
using nlohmann::ordered_json;

// Plain std::chrono arithmetic on the UTC calendar, so the expected values involve neither Qt's
// date code nor the local zone.
UtcMicros utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
    return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

ordered_json record(double latitude, double longitude, double accuracy,
                    const char* capturedAt = "2024-05-01T12:34:56.789012Z") {
    return {{"latitude", latitude}, {"longitude", longitude}, {"accuracy_m", accuracy}, {"captured_at", capturedAt}};
}

TEST(DeviceLocationTest, AcceptsValuesUpToTheBoundsAndKeepsMicroseconds) {
    // Both ends of each range are valid: latitude -90 and 90, longitude -180 and 180, accuracy 0
    // and 100000.
    const DeviceLocation read = DeviceLocation::fromMap(record(-90, 180, 0));
    EXPECT_EQ(read, (DeviceLocation{-90, 180, 0, utc(2024, 5, 1, 12, 34, 56, 789012)}));
    EXPECT_NO_THROW(DeviceLocation::fromMap(record(90, -180, 100000)));
    // Integers are numbers too.
    EXPECT_NO_THROW(DeviceLocation::fromMap(
        ordered_json::parse(R"({"latitude":1,"longitude":2,"accuracy_m":3,"captured_at":"2024-05-01T00:00:00Z"})")));
}

TEST(DeviceLocationTest, RefusesValuesOutOfRangeAsLocation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The NaN rows matter because NaN compares false with every bound: a check written as "below
    // the minimum or above the maximum" would let it through.
    const std::vector<ordered_json> cases = {
        record(90.0001, 0, 0), record(-90.0001, 0, 0), record(0, 180.0001, 0), record(0, -181, 0), record(0, 0, -1),
        record(0, 0, 100001),  record(nan, 0, 0),      record(0, inf, 0),      record(0, 0, -inf), record(0, 0, nan),
    };
    for (const auto& c : cases) {
        // EXPECT_THROW would check the type only, and here the message counts as well. An
        // exception of another type is not caught and fails the test through gtest.
        try {
            DeviceLocation::fromMap(c);
            ADD_FAILURE() << "accepted " << c.dump();
        } catch (const FormatError& e) {
            EXPECT_EQ(e.message(), u"location"_s) << c.dump();
        }
    }
}

TEST(DeviceLocationTest, AMissingOrMistypedValueIsATypeErrorBeforeAnyRangeCheck) {
    std::vector<ordered_json> cases;
    for (const char* key : {"latitude", "longitude", "accuracy_m", "captured_at"}) {
        ordered_json missing = record(91, 0, 0);  // out of range too: the type error comes first
        missing.erase(key);
        cases.push_back(missing);
        ordered_json mistyped = record(91, 0, 0);
        // Each key gets the wrong JSON kind: a number for the time, and for the others the text
        // "1.5", which must not be converted to a number.
        mistyped[key] = std::string(key) == "captured_at" ? ordered_json(1714566896) : ordered_json("1.5");
        cases.push_back(mistyped);
        // This record is in range, so the null alone has to cause the error; it is not read as
        // zero or as an empty time.
        ordered_json null = record(0, 0, 0);
        null[key] = nullptr;
        cases.push_back(null);
    }
    cases.push_back(ordered_json::array());
    for (const auto& c : cases) EXPECT_THROW(DeviceLocation::fromMap(c), TypeError) << c.dump();
}

TEST(DeviceLocationTest, ReadsIsoDateTimesWithZonesAndFractions) {
    struct Case {
        const char* text;
        UtcMicros expected;
    };
    // Digits after the sixth are cut, not rounded: .1234567899 gives 123456 microseconds. The
    // offset is subtracted to reach UTC, so 12:34 at +02:00 is 10:34 and 01:00 at -0530 is 06:30.
    // Seconds may be left out, and a space or a comma may stand for the T or the point. The 1969
    // row lies one microsecond before the epoch, where a fraction counted in the wrong direction
    // would show.
    const std::vector<Case> cases = {
        {"2024-05-01T12:34:56Z", utc(2024, 5, 1, 12, 34, 56, 0)},
        {"2024-05-01T12:34:56.5Z", utc(2024, 5, 1, 12, 34, 56, 500000)},
        {"2024-05-01T12:34:56.000001Z", utc(2024, 5, 1, 12, 34, 56, 1)},
        {"2024-05-01T12:34:56.1234567899Z", utc(2024, 5, 1, 12, 34, 56, 123456)},
        {"2024-05-01 12:34Z", utc(2024, 5, 1, 12, 34, 0, 0)},
        {"2024-05-01T12:34:56.789012+02:00", utc(2024, 5, 1, 10, 34, 56, 789012)},
        {"2024-05-01T01:00:00-0530", utc(2024, 5, 1, 6, 30, 0, 0)},
        {"2024-05-01T01:00:00+01", utc(2024, 5, 1, 0, 0, 0, 0)},
        {"2024-02-29T23:59:59,25+00:00", utc(2024, 2, 29, 23, 59, 59, 250000)},
        {"1969-12-31T23:59:59.999999Z", utc(1969, 12, 31, 23, 59, 59, 999999)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIsoDateTime(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

TEST(DeviceLocationTest, ATimeWithoutZoneIsLocalTime) {
    const QDateTime local(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::LocalTime);
    // Qt supplies the local offset for that date in whole seconds, so the fraction is added apart:
    // .00025 s is 250 microseconds.
    const UtcMicros expected = UtcMicros(seconds(local.toSecsSinceEpoch())) + microseconds(250);
    EXPECT_EQ(parseIsoDateTime(u"2024-05-01T12:34:56.00025"_s), expected);
    EXPECT_EQ(DeviceLocation::fromMap(record(1, 2, 3, "2024-05-01T12:34:56.00025")).capturedAt, expected);
}

TEST(DeviceLocationTest, RefusesTextsThatAreNoDateTime) {
    // Some rows have the right shape but impossible values, such as 29 February in 2023, which is
    // no leap year, or an offset of 24 hours. The last row begins with U+0662, an Arabic-Indic
    // two, which a Unicode-aware digit test would accept.
    const char* cases[] = {
        "",
        "2024-05-01",
        "2024-05-01T12",
        "2024-13-01T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "2024-05-01T24:00:00Z",
        "2024-05-01T12:60:00Z",
        "2024-05-01T12:00:60Z",
        "2024-05-01T12:00:00.Z",
        "2024-05-01T12:00:00+24:00",
        "2024-05-01T12:00:00+01:60",
        "2024-05-01T12:00:00 Z",
        "24-05-01T12:00:00Z",
        "2024-05-01T12:00:00Zjunk",
        "0000-01-01T00:00:00Z",
        "\u0662024-05-01T12:00:00Z",
    };
    for (const char* text : cases) {
        EXPECT_THROW(parseIsoDateTime(QString::fromUtf8(text)), FormatError) << text;
        EXPECT_THROW(DeviceLocation::fromMap(record(0, 0, 0, text)), FormatError) << text;
    }
}

}  // namespace
}  // namespace tarvo
