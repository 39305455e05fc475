#pragma once

#include <QString>

class QDialog;

namespace tarvo {

// Material's dialog corner radius, in logical pixels.
inline constexpr int kDialogRadius = 28;

// How a dialog window gets its rounded corners.
enum class SurfaceShape {
    // A transparent window the surface is painted into, corners smoothed.
    Translucent,
    // An opaque window cut to the rounded shape: transparent pixels would show
    // black where no compositor blends them.
    Masked,
};

// The shape for the named Qt platform. X11 is masked: whether a compositor
// runs there cannot be asked through Qt.
SurfaceShape surfaceShapeFor(const QString& platformName);

// Turns dialog into a Material dialog surface: a frameless window with
// kDialogRadius corners (the style sheet paints it), moved by dragging its
// empty area now that it has no title bar. Call before it is first shown;
// calling again changes nothing.
void makeDialogSurface(QDialog* dialog);

}  // namespace tarvo
