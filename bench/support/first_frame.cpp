#include "bench/support/first_frame.h"

#include <unistd.h>
#include <QEvent>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <cstdio>

namespace tarvo::bench {

namespace {

long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Distinct shared objects mapped into the process, the dynamic loader included.
qsizetype loadedLibraries() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return -1;
    QSet<QByteArray> paths;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) continue;
        const QByteArray path = line.mid(slash);
        if (path.contains(".so")) paths.insert(path);
    }
    return paths.size();
}

}  // namespace

bool FirstFrameExit::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint && !m_seen) {
        m_seen = true;
        // After the paint events of this frame and its flush to the screen.
        QTimer::singleShot(0, [] {
            std::printf("%ld %lld\n", residentKilobytes(), static_cast<long long>(loadedLibraries()));
            std::fflush(stdout);
            ::_exit(0);
        });
    }
    return false;
}

}  // namespace tarvo::bench
