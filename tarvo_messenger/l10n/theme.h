#pragma once

#include <QString>
#include <QtGlobal>

namespace tarvo {

// The Material 3 colour roles of a scheme, each an opaque ARGB value
// (0xFF3056D3). An edition computes them from its seed colour.
struct ThemeColors {
    quint32 primary = 0;
    quint32 onPrimary = 0;
    quint32 primaryContainer = 0;
    quint32 onPrimaryContainer = 0;
    quint32 secondary = 0;
    quint32 onSecondary = 0;
    quint32 secondaryContainer = 0;
    quint32 onSecondaryContainer = 0;
    quint32 tertiary = 0;
    quint32 onTertiary = 0;
    quint32 tertiaryContainer = 0;
    quint32 onTertiaryContainer = 0;
    quint32 error = 0;
    quint32 onError = 0;
    quint32 errorContainer = 0;
    quint32 onErrorContainer = 0;
    quint32 background = 0;
    quint32 onBackground = 0;
    quint32 surface = 0;
    quint32 onSurface = 0;
    quint32 surfaceVariant = 0;
    quint32 onSurfaceVariant = 0;
    quint32 surfaceContainerLowest = 0;
    quint32 surfaceContainerLow = 0;
    quint32 surfaceContainer = 0;
    quint32 surfaceContainerHigh = 0;
    quint32 surfaceContainerHighest = 0;
    quint32 outline = 0;
    quint32 outlineVariant = 0;
    quint32 inverseSurface = 0;
    quint32 inverseOnSurface = 0;
    quint32 inversePrimary = 0;
    quint32 shadow = 0;
    quint32 scrim = 0;

    friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
};

// The application theme as the root view applies it. An empty font family
// means the toolkit's default font. Lengths are logical pixels.
struct Theme {
    // Body, label and title texts.
    QString textFontFamily;
    // Texts drawn on the primary colour.
    QString primaryTextFontFamily;

    ThemeColors colors;
    // Page and app bar background; 0 means the scheme's surface.
    quint32 pageBackground = 0;
    int inputRadius = 24;
    int inputPaddingHorizontal = 18;
    int inputPaddingVertical = 14;
    int cardRadius = 12;

    friend bool operator==(const Theme&, const Theme&) = default;
};

}  // namespace tarvo
