#pragma once

#include <QString>

namespace tarvo::test {

// Whether a shared library whose file name contains part is mapped into this
// process (read from /proc/self/maps).
bool libraryLoaded(const QString& part);

}  // namespace tarvo::test
