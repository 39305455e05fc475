#pragma once

#include <QString>

class QWidget;

namespace tarvo {

// A short notice at the bottom of context's window that goes by itself; the
// label is named "shortNotice". Nothing without a context.
void showShortNotice(QWidget* context, const QString& text);

}  // namespace tarvo
