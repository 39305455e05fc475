#include "tests/support/source_root.h"

namespace tarvo::test {

QString sourceRoot() {
    return QStringLiteral(TARVO_SOURCE_ROOT);
}

}  // namespace tarvo::test
