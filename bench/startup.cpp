// Start-up to the first shown window, as whole processes under X11: the
// program's own start path (the keyring secure store, the desktop host, the
// sign-in screen) against bench_bare_window, a separate bare Qt Widgets
// program with one label. Each run is a fresh process with a fresh profile
// (home and XDG folders), timed from launch to its exit right after the first
// frame; each prints its resident memory and its loaded libraries at that
// frame. Run under X: xvfb-run -a bench_startup [pairs]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/support/bench_support.h"
#include "bench/support/first_frame.h"
#include "tarvo_desktop/application.h"
#include "tarvo_messenger/connect/connect_screen.h"

namespace {

using tarvo::bench::median;

// The program as main.cpp starts it, ending after its first frame.
int runProgram(char* name) {
    int argc = 1;
    char* argv[] = {name, nullptr};
    auto* watcher = new tarvo::bench::FirstFrameExit();
    return tarvo::runApplication(argc, argv, [watcher](const tarvo::SignInServices& services) {
        // The application exists now, and nothing has been painted yet.
        qApp->installEventFilter(watcher);
        return tarvo::programSignIn(services);
    });
}

struct Run {
    double milliseconds = 0;
    long kilobytes = 0;
    long libraries = 0;
};

// One process with a profile of its own, from launch to exit.
Run measure(const QString& program, const QStringList& arguments) {
    QTemporaryDir profile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("HOME"), profile.path());
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = profile.filePath(QString::fromLatin1(variable));
        QDir().mkpath(folder);
        environment.insert(QString::fromLatin1(variable), folder);
    }
    const QString runtime = profile.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.waitForFinished(60000);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const QList<QByteArray> figures = process.readAllStandardOutput().trimmed().split(' ');
    if (process.exitCode() != 0 || figures.size() != 2) {
        std::fprintf(stderr, "%s did not reach its first frame\n", qPrintable(program));
        std::exit(1);
    }
    return {ms, figures[0].toLong(), figures[1].toLong()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && QByteArray(argv[1]) == "--program") return runProgram(argv[0]);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X display: xvfb-run -a bench_startup [pairs]\n");
        return 2;
    }
    QCoreApplication driver(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const QString self = QCoreApplication::applicationFilePath();
    const QString bareProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
    const QStringList programArguments{QStringLiteral("--program")};
    // Warm-up: both programs' libraries into the page cache.
    measure(bareProgram, {});
    measure(self, programArguments);
    std::vector<double> bare, program, ratios;
    Run bareLast, programLast;
    for (int i = 0; i < pairs; ++i) {
        bareLast = measure(bareProgram, {});
        programLast = measure(self, programArguments);
        bare.push_back(bareLast.milliseconds);
        program.push_back(programLast.milliseconds);
        ratios.push_back(programLast.milliseconds / bareLast.milliseconds);
    }
    const auto line = [](const char* name, const std::vector<double>& times, const Run& last) {
        std::printf("%-16s %7.1f ms median (%.1f-%.1f)  %6.1f MB resident  %3ld libraries\n", name, median(times),
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                    double(last.kilobytes) / 1024.0, last.libraries);
    };
    line("bare window", bare, bareLast);
    line("sign-in window", program, programLast);
    std::printf("ratio (median of pairs) %.2fx over %d pairs\n", median(ratios), pairs);
    return 0;
}
