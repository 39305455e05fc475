// Renders every screen built so far offscreen, in English and Hindi, as PNG
// files for a person to look at (scripts/screenshots). Each screen is built
// with fakes; adding a screen is one line in screens().
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/signed_in_page.h"
#include "tarvo_messenger/shell/theme_style.h"
#include "tests/screenshots/bubble_samples.h"
#include "tests/support/async.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

// What the screens are built with: in-memory stores, no server.
struct ScreenFakes {
    MemorySecureStore store;
    QTemporaryDir supportFolder;
    std::shared_ptr<screenshots::BubbleAccount> bubbleAccount = screenshots::makeBubbleAccount();
};

struct Screen {
    const char* name;
    std::function<QWidget*(ScreenFakes&)> make;
};

std::vector<Screen> screens() {
    return {
        {"sign-in",
         [](ScreenFakes& f) -> QWidget* {
             ConnectEnvironment e;
             e.secureStore = &f.store;
             e.supportFolder = f.supportFolder.path();
             return new ConnectScreen(e, false, std::nullopt);
         }},
        {"signed-in", [](ScreenFakes&) -> QWidget* { return new SignedInPage(nullptr); }},
        {"bubbles-posts", [](ScreenFakes& f) -> QWidget* { return screenshots::bubbleSamples(*f.bubbleAccount, 0); }},
        {"bubbles-files", [](ScreenFakes& f) -> QWidget* { return screenshots::bubbleSamples(*f.bubbleAccount, 1); }},
    };
}

constexpr QSize kWindowSize{1100, 760};

int render(const QString& folder) {
    ScreenFakes fakes;
    l10n::LanguagePlatform language;
    language.store = &fakes.store;
    language.preferredLocales = [] { return QStringList{QStringLiteral("en")}; };
    test::await(l10n::initializeLanguage(language));
    registerApplicationFonts();
    const HaldenPresentation presentation(QStringLiteral("Tarvo Halden"));
    if (!QDir().mkpath(folder)) return 1;

    int written = 0;
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("hi")}) {
        test::await(l10n::selectLanguage(code));
        applyTheme(l10n::localizedTheme(presentation.theme(), code));
        for (const Screen& screen : screens()) {
            PresentationScope window(presentation);
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(screen.make(fakes));
            window.resize(kWindowSize);
            window.show();
            // Bubbles open their messages and decode pictures on the next turns.
            for (int turn = 0; turn < 20; ++turn) {
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            QCoreApplication::processEvents();
            const QString path = folder + QLatin1Char('/') + QLatin1String(screen.name) + QLatin1Char('-') + code +
                                 QLatin1String(".png");
            if (!window.grab().save(path)) {
                std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
                return 1;
            }
            ++written;
        }
    }
    std::printf("screenshots: %d images in %s\n", written, qPrintable(folder));
    return 0;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tarvo-screenshots");
    return tarvo::render(folder);
}
