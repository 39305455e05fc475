/*
 * Returns three paths from macros that are fixed as string literals when this is compiled.
 */
#include "tests/support/source_root.h"

namespace tarvo::test {

QString sourceRoot() {
    return QStringLiteral(TARVO_SOURCE_ROOT);
}

QString devServerProgram() {
    return QStringLiteral(TARVO_DEV_SERVER_PROGRAM);
}

QString accountWriterProgram() {
    return QStringLiteral(TARVO_ACCOUNT_WRITER_PROGRAM);
}

}  // namespace tarvo::test
