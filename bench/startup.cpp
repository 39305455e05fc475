// Start-up to the first shown window: the program's start path up to the
// sign-in window against a bare Qt Widgets window with one label, each as a fresh process
// timed from launch to exit (it exits right after its first frame), with
// its resident memory at that frame. Run: bench_startup [runs]
#include <unistd.h>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/support/bench_support.h"
#include "tarvo_desktop/application.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tests/support/memory_secure_store.h"

namespace {

using tarvo::bench::median;

using namespace tarvo;

long residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Prints the resident memory once the window has painted, and ends at once.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [] {
                std::printf("%ld\n", residentKilobytes());
                std::fflush(stdout);
                ::_exit(0);
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

SignInScreenFactory signInFor(const SignInServices& services) {
    ConnectEnvironment environment;
    environment.secureStore = services.secureStore;
    environment.supportFolder = services.supportFolder;
    environment.defaultServer = services.defaultServer;
    environment.openUrl = services.openUrl;
    environment.device = services.device;
    return signInScreenFactory<ConnectScreen>(std::move(environment));
}

QCoro::Task<void> startProgram(ApplicationEnvironment environment, std::unique_ptr<Application>* app,
                               FirstFrame* watcher) {
    *app = co_await startApplication(std::move(environment));
    (*app)->window().installEventFilter(watcher);
}

int runOnce(int argc, char** argv, bool program) {
    QApplication qtApp(argc, argv);
    FirstFrame watcher;
    // The floor: a bare window that draws one line of text, as any real window
    // does (the first text pays for the font set-up).
    QWidget bare;
    QLabel line(QStringLiteral("Tarvo Halden"), &bare);
    MemorySecureStore store;
    QTemporaryDir folder;
    std::unique_ptr<Application> app;
    if (!program) {
        bare.installEventFilter(&watcher);
        bare.resize(1100, 760);
        bare.show();
    } else {
        ApplicationEnvironment environment;
        environment.supportFolder = folder.path();
        environment.secureStore = &store;
        environment.signIn = signInFor;
        startProgram(std::move(environment), &app, &watcher);
    }
    return QApplication::exec();
}

struct Run {
    double milliseconds;
    long kilobytes;
};

Run measure(const QString& self, const QString& mode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(self, {QStringLiteral("--once"), mode});
    process.waitForFinished(60000);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return {ms, process.readAllStandardOutput().trimmed().toLong()};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && QByteArray(argv[1]) == "--once") return runOnce(argc, argv, QByteArray(argv[2]) == "program");

    QCoreApplication driver(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString self = QCoreApplication::applicationFilePath();
    measure(self, QStringLiteral("bare"));  // warm-up: loads the libraries into the page cache
    measure(self, QStringLiteral("program"));
    std::vector<double> bare, program, ratios;
    long bareKb = 0, programKb = 0;
    for (int i = 0; i < runs; ++i) {
        const Run b = measure(self, QStringLiteral("bare"));
        const Run p = measure(self, QStringLiteral("program"));
        bare.push_back(b.milliseconds);
        program.push_back(p.milliseconds);
        ratios.push_back(p.milliseconds / b.milliseconds);
        bareKb = std::max(bareKb, b.kilobytes);
        programKb = std::max(programKb, p.kilobytes);
    }
    std::printf("bare window     %8.1f ms  %6.1f MB resident\n", median(bare), bareKb / 1024.0);
    std::printf("sign-in window  %8.1f ms  %6.1f MB resident\n", median(program), programKb / 1024.0);
    std::printf("ratio (median of pairs) %.2fx over %d runs\n", median(ratios), runs);
    return 0;
}
