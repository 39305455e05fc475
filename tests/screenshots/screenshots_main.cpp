// Renders every screen built so far offscreen, in English and Hindi, as PNG
// files for a person to look at (scripts/screenshots). Each screen is built
// with fakes; adding a screen is one line in screens().
#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

#include "tarvo_halden/halden_app_bar.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/about.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/bottom_sheet.h"
#include "tarvo_messenger/shell/signed_in_page.h"
#include "tarvo_messenger/shell/theme_style.h"
#include "tests/support/async.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

// What the screens are built with: in-memory stores, no server.
struct ScreenFakes {
    MemorySecureStore store;
    QTemporaryDir supportFolder;
};

// A page that opens a sheet over its window once it is shown.
QWidget* sheetPage(QWidget* page, std::function<void(QWidget*)> open) {
    QTimer::singleShot(0, page, [page, open = std::move(open)] { open(page); });
    return page;
}

// The chat screen's app bar in a chat, with a button, a disabled one and a popup.
QWidget* menuPage() {
    auto* page = new QWidget;
    auto* call = new QAction(QStringLiteral("Start a call"), page);
    auto* search = new QAction(QStringLiteral("Search history"), page);
    search->setEnabled(false);
    auto* menu = new QMenu(page);
    menu->addAction(QStringLiteral("Refresh"));
    QAction* signature = menu->addAction(QStringLiteral("Signature"));
    signature->setCheckable(true);
    signature->setChecked(true);
    menu->addAction(QStringLiteral("Markdown"))->setCheckable(true);
    auto* tools = new QAction(QStringLiteral("Chat tools"), page);
    tools->setMenu(menu);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new HaldenAppBar(
        {call, search, tools}, false, [] {}, QStringLiteral("dh"), QStringLiteral("Ada Lovelace"), page);
    layout->addWidget(bar);
    layout->addStretch(1);
    return sheetPage(page, [](QWidget* p) {
        p->findChild<QToolButton*>(QStringLiteral("haldenMenuButton"))->click();
        if (auto* group = p->window()->findChild<QPushButton*>(QStringLiteral("haldenMenuGroup")))
            group->setChecked(true);
    });
}

QWidget* aboutPage() {
    return sheetPage(new QWidget, [](QWidget* p) {
        auto* sheet = new BottomSheet(p);
        auto* view = new AboutView(QStringLiteral("Tarvo Halden"), QStringLiteral("1.0.0+1"),
                                   QStringLiteral("https://chat.example"));
        view->setServerVersion(QStringLiteral("3"));
        sheet->setContent(view);
        sheet->open();
    });
}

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
        {"menu-sheet", [](ScreenFakes&) -> QWidget* { return menuPage(); }},
        {"about-sheet", [](ScreenFakes&) -> QWidget* { return aboutPage(); }},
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
    const HaldenPresentation presentation(
        QStringLiteral("Tarvo Halden"),
        PresetBot{QStringLiteral("Quillmate"), QStringLiteral("https://bots.example/webhook")});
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
            // Sheets open after the first pass and settle their size in the next.
            for (int pass = 0; pass < 3; ++pass) QCoreApplication::processEvents();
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
