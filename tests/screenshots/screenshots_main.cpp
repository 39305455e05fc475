// Renders every screen built so far offscreen, in English and Hindi, as PNG
// files for a person to look at (scripts/screenshots). Each screen is built
// with fakes; adding a screen is one line in screens().
#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

#include "message_pipeline/account/reliable_client.h"
#include "tarvo_halden/halden_presentation.h"
#include "tarvo_messenger/connect/connect_screen.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/dh_dialog.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/otp_controller.h"
#include "tarvo_messenger/otp_dialog.h"
#include "tarvo_messenger/password_settings.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/signed_in_page.h"
#include "tarvo_messenger/shell/theme_style.h"
#include "tarvo_messenger/transport/api_transport.h"
#include "tests/support/async.h"
#include "tests/support/fake_otp_service.h"
#include "tests/support/fake_server.h"
#include "tests/support/memory_account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/otp_pad_files.h"
#include "tests/support/test_tls.h"

namespace tarvo {
namespace {

constexpr QSize kWindowSize{1100, 760};

// A signed-in account on an in-process fake server, with an unlocked key, a
// pad shared with bob (status queried) and bob's published key.
struct KeyFakes {
    KeyFakes() {
        host.resize(kWindowSize);
        test::await(client.load());
        dh = std::make_unique<DhController>(client, transport);
        test::await(dh->create(QStringLiteral("correct horse battery")));
        test::PadOptions pad;
        pad.server = server.origin();
        pad.rows = 4096;
        const QString chat = QString::fromLatin1(test::kPadChat);
        test::await(dh->otp().importPad(test::padFile(pad), QStringLiteral("correct horse battery"),
                                        QStringLiteral("shared-with-bob.pad")));
        test::await(dh->otp().select(chat, QStringLiteral("bob"), QString::fromLatin1(test::kPadId)));
        test::await(dh->otp().refreshStatus(chat, QString::fromLatin1(test::kPadId)));
    }

    // Only its size counts: a dialog's shape follows its host window.
    QWidget host;
    test::FakeTarvoServer server;
    test::FakeOtpService& otp = server.addGroup(std::make_unique<test::FakeOtpService>(server));
    test::MemoryAccountStorage storage;
    ApiTransport transport{server.origin(), QString::fromStdString(server.addSignedInUser("alice"))};
    ReliableClient client{storage, transport, QStringLiteral("alice")};
    std::unique_ptr<DhController> dh;
};

// What the screens are built with: in-memory stores, a fake server once needed.
struct ScreenFakes {
    MemorySecureStore store;
    QTemporaryDir supportFolder;
    std::unique_ptr<KeyFakes> keyFakes;

    KeyFakes& keys() {
        if (!keyFakes) keyFakes = std::make_unique<KeyFakes>();
        return *keyFakes;
    }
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
        {"keys-home",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             return new DhDialog(*k.dh, {QStringLiteral("bob"), false, QStringLiteral("keys")}, &k.host);
         }},
        {"keys-rotate",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             auto* dialog = new DhDialog(*k.dh, {QStringLiteral("bob"), false, QStringLiteral("keys")}, &k.host);
             dialog->controller().go(DhStep::Rotate);
             return dialog;
         }},
        {"pads",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             return new OtpDialog(k.dh->otp(), QString::fromLatin1(test::kPadChat), QStringLiteral("bob"), &k.host);
         }},
        {"password-change",
         [](ScreenFakes& f) -> QWidget* {
             KeyFakes& k = f.keys();
             return new PasswordSettings(k.transport, &k.host);
         }},
    };
}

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
    tarvo::test::trustTestCertificateAuthority();  // for the key dialogs' fake server
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/tarvo-screenshots");
    return tarvo::render(folder);
}
