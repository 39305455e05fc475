#pragma once

#include <QString>
#include <ostream>

// Readable Qt values in GoogleTest failure messages (found by argument lookup).
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
