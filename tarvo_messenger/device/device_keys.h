#pragma once

// Storage and wire names of the device identity, the device heartbeat, the
// client context and shared location records.

namespace tarvo::device_keys {

// Secure-store key of the device id: 32 lower-case hex characters, e.g.
// "3f9a0c1d2e4b5a6978c0d1e2f3a4b5c6". It belongs to the installation, not to
// an account, and survives sign-outs.
inline constexpr char kDeviceStoreKey[] = "tarvo-device-v1";

// POST, keys in this order; the answer is not read:
//   {"device_id":"3f9a...","app":"Tarvo","version":"1.2.0+7","platform":"windows",
//    "locale":"de","timezone":"UTC+01:00","foreground":true,"push_enabled":false,
//    "push_permission":"granted"}
inline constexpr char kHeartbeatPath[] = "/api/v1/devices/heartbeat";
inline constexpr char kDeviceId[] = "device_id";
inline constexpr char kForeground[] = "foreground";
inline constexpr char kPushEnabled[] = "push_enabled";
inline constexpr char kPushPermission[] = "push_permission";

// Client context, a text map:
//   {"app":"Tarvo","version":"1.2.0+7","platform":"windows","timezone":"UTC+01:00","locale":"de"}
inline constexpr char kApp[] = "app";
inline constexpr char kVersion[] = "version";
inline constexpr char kPlatform[] = "platform";
inline constexpr char kLocale[] = "locale";
inline constexpr char kTimezone[] = "timezone";

// What the heartbeat and the fallback context send for a missing entry.
inline constexpr char kDefaultApp[] = "Tarvo";
inline constexpr char kUnknown[] = "unknown";
inline constexpr char kFallbackPlatform[] = "windows";

// Without a desktop host the platform side may answer the context: method
// "clientContext", no argument, on the locale channel.
inline constexpr char kContextChannel[] = "co.tarvo/locale";
inline constexpr char kContextMethod[] = "clientContext";

// Location record, the body of a location message:
//   {"latitude":52.52,"longitude":13.405,"accuracy_m":12.5,"captured_at":"2024-05-01T12:34:56.789012Z"}
inline constexpr char kLatitude[] = "latitude";
inline constexpr char kLongitude[] = "longitude";
inline constexpr char kAccuracy[] = "accuracy_m";
inline constexpr char kCapturedAt[] = "captured_at";

}  // namespace tarvo::device_keys
