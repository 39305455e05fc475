// The floor of bench_startup: a bare Qt Widgets program that shows one window
// of the program's size with one line of text, and ends right after its first
// frame. It links Qt Widgets and nothing of ours, as any small Qt program.
#include <QApplication>
#include <QLabel>

#include "bench/support/first_frame.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tarvo::bench::FirstFrameExit watcher;
    app.installEventFilter(&watcher);
    QWidget window;
    // The first text pays for the font set-up, as in any real window.
    QLabel line(QStringLiteral("Tarvo Halden"), &window);
    window.resize(1100, 760);
    window.show();
    return QApplication::exec();
}
