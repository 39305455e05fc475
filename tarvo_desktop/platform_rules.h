#pragma once

#include <QLatin1StringView>
#include <QString>
#include <Qt>
#include <optional>

namespace tarvo {

// The desktop's own deep-link scheme: tarvo-halden://action/contact?username=ada
// stands for https://<public link host>/action/contact?username=ada.
inline constexpr QLatin1StringView kDesktopLinkScheme{"tarvo-halden"};
inline constexpr QLatin1StringView kDesktopLinkHost{"action"};

// The accepted action link's text for a deep link, or nothing; never fails.
std::optional<QString> desktopAction(const QString& link);

// Whether a received file may be opened with the system's application (by its
// extension, in lower case).
bool desktopOpenable(const QString& fileName);

// An input method's composing range in the text field; -1/-1 when none.
struct ComposingRange {
    int start = -1;
    int end = -1;
};

// Whether a key press sends the composer's message: Enter (either one) with no
// modifier while no composition is in progress.
bool desktopSendKey(int key, ComposingRange composing, Qt::KeyboardModifiers modifiers);

}  // namespace tarvo
