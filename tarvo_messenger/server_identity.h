#pragma once

#include <QString>

namespace tarvo {

// The two built-in origins of the one public server. Every request goes to
// the default origin; every binding (file names, digests, seal contexts) uses
// the identity origin, the server's older address. Both are canonical origins.
inline constexpr char kDefaultServerOrigin[] = "https://api.tarvohalden.app";
inline constexpr char kIdentityServerOrigin[] = "https://tarvohalden.app";

// The built-in default origin; the sign-in form starts with it.
QString defaultApiUrl();

// The canonical HTTPS origin that requests go to: "https://", the host in
// lower case (IDN hosts in their ASCII form, IPv6 in brackets) and ":port"
// unless the port is 443. Throws FormatError for text that is not a URI and
// ArgumentError("Use HTTPS server origin") for anything but an HTTPS origin.
QString normalizeServerUrl(const QString& address);

// The default origin for the identity origin; any other origin unchanged.
QString serverEndpoint(const QString& origin);
// The identity origin for the default origin; any other origin unchanged.
QString serverIdentity(const QString& origin);
// True when both origins have the same server identity.
bool sameServer(const QString& first, const QString& second);

// The server identity of origin, a line feed and the user id.
QString accountIdentityText(const QString& origin, const QString& userId);
// Lower-case hex SHA-256 of the account identity text's UTF-8 bytes (64
// characters); names the account document, the drafts key and the
// notification tag.
QString accountIdentityDigest(const QString& origin, const QString& userId);

}  // namespace tarvo
