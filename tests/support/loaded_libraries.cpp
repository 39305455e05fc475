/*
 * Looks for a mapped file by name in Linux's /proc/self/maps; where that cannot be opened, the
 * answer is false.
 */
#include "tests/support/loaded_libraries.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

namespace tarvo::test {

bool libraryLoaded(const QString& part) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // Lines such as [heap] hold no path.
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && QFileInfo(QString::fromLocal8Bit(line.mid(slash))).fileName().contains(part)) return true;
    }
    return false;
}

}  // namespace tarvo::test
