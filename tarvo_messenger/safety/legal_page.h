#pragma once

#include <QUrl>
#include <functional>

namespace tarvo {

// Opens a URL with the system's handler; throws when the handler cannot be
// started. Injected by the entry point, so tests see what is opened.
using UrlOpener = std::function<void(const QUrl&)>;

// The maker's legal page.
inline constexpr char kLegalPageUrl[] = "https://tarvo.co/halden/";

// Opens the legal page through opener. Throws StateError("No URL handler")
// without an opener, and the opener's own failure.
void openLegalPage(const UrlOpener& opener);

}  // namespace tarvo
