#pragma once

#include <QLatin1StringView>
#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace tarvo {

// For one development run only: the origin of a server on this machine and
// the certificate authority (PEM file) it was made with. Read at start-up,
// never stored; the product's default origin stays the built-in one.
inline constexpr QLatin1StringView kDevServerVariable{"TARVO_DEV_SERVER"};
inline constexpr QLatin1StringView kDevCaVariable{"TARVO_DEV_CA"};
// Keyring service of a development run, apart from the product's entries.
inline constexpr char kDevelopmentService[] = "Tarvo Halden (development)";

// The development server's normalised origin, or nothing when the variables
// are unset. Throws StateError when the origin is not an https origin on
// 127.0.0.1, ::1 or localhost, or the CA file is missing or unreadable; on
// success the CA joins this process's TLS configuration.
std::optional<QString> useDevelopmentServer(const QProcessEnvironment& environment);

}  // namespace tarvo
