/*
 * Drives the desktop host against a recording window and tray, a temporary support folder, a fixed
 * clock and a URL opener that only takes notes. Each test starts a host through the fixture, then
 * calls it or emits the fakes' signals and compares the recorded calls. The window's list already
 * holds four start-up calls after a start, so tests clear it or skip them before checking what
 * follows. Covered are start-up, the settings file, the clean-up of exports, deep links, closing
 * and quitting, the client context and opening the store.
 */
#include "tarvo_desktop/native_desktop_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "message_pipeline/errors.h"
#include "tarvo_desktop/desktop_files.h"
#include "tests/support/async.h"
#include "tests/tarvo_desktop/fake_desktop.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

const QString kContact = u"tarvo-halden://action/contact?username=ada"_s;
const QString kContactHttps = u"https://tarvohalden.app/action/contact?username=ada"_s;

class NativeDesktopHostTest : public ::testing::Test {
protected:
    // The host gets plain pointers to the fixture's window and tray, so it must be destroyed
    // before the fixture; the tests keep it in a local for that. No toast service is given. Files
    // that start-up should find must be written before this call.
    std::unique_ptr<NativeDesktopHost> start(QStringList arguments = {}, bool withTray = true) {
        DesktopPlatform platform;
        platform.supportFolder = m_dir.filePath(u"support"_s);
        platform.window = &m_window;
        platform.tray = withTray ? &m_tray : nullptr;
        // The host reads the fixture's fixed time, so ages measured against m_now are exact and do
        // not drift while the test runs.
        platform.now = [this] { return m_now; };
        platform.openUrl = [this](const QUrl& url) {
            m_opened.append(url.toString());
            return m_opens;
        };
        auto host = std::make_unique<NativeDesktopHost>(std::move(platform));
        host->initialize(arguments);
        return host;
    }

    QString support(const QString& name) const { return m_dir.filePath(u"support/"_s + name); }

    void writeSettings(const QByteArray& text) {
        // Tests write settings before the first start, when the support folder may not exist yet.
        QDir().mkpath(m_dir.filePath(u"support"_s));
        QFile file(support(QString(kSettingsFileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_dir;
    test::FakeDesktopWindow m_window;
    test::FakeDesktopTray m_tray;
    fs::file_time_type m_now = fs::file_time_type::clock::now();
    QStringList m_opened;
    // What the URL opener answers; false plays a desktop that could not open the address. The
    // address is recorded either way.
    bool m_opens = true;
};

TEST_F(NativeDesktopHostTest, PreparesWindowTrayAndIcons) {
    auto host = start();
    // The whole list is compared, so this also shows that start-up does not show the window by
    // itself and that closing is blocked first.
    EXPECT_EQ(m_window.calls,
              (QStringList{u"block"_s, u"title Tarvo Halden"_s, u"minimum 420x560"_s, u"size 1100x760"_s}));
    EXPECT_TRUE(host->trayReady());
    EXPECT_EQ(m_tray.toolTip, u"Tarvo Halden"_s);
    EXPECT_EQ(m_tray.icon, support(u"icon.ico"_s));
    ASSERT_EQ(m_tray.menu.size(), 3);
    EXPECT_EQ(m_tray.menu[0].key, u"open"_s);
    EXPECT_TRUE(m_tray.menu[1].separator);
    EXPECT_EQ(m_tray.menu[2].key, u"quit"_s);
    for (const QString& icon : {u"icon.png"_s, u"icon.ico"_s}) {
        QFile file(support(icon));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << icon.toStdString();
        EXPECT_GT(file.size(), 0);
    }
    // The host counts as focused from the start, before the window has sent any focus signal.
    EXPECT_TRUE(host->focused());
}

TEST_F(NativeDesktopHostTest, SettingsFileReadsTheSwitchStrictly) {
    struct Case {
        QByteArray content;  // empty: no file
        bool wanted;
    };
    // Only a JSON false under the right key turns notifications off. The text "false", the number
    // 0, a missing key, an array, broken JSON and a missing file all leave them on.
    const Case cases[] = {
        {R"({"notifications": false})", false},
        {R"({"notifications": "false"})", true},
        {R"({"notifications": 0})", true},
        {R"({})", true},
        {R"([false])", true},
        {R"({"notifications": fal)", true},
        {QByteArray(), true},
    };
    for (const Case& c : cases) {
        // Without this the last case, which writes nothing, would read the file of the case before
        // it.
        QFile::remove(support(QString(kSettingsFileName)));
        if (!c.content.isEmpty()) writeSettings(c.content);
        EXPECT_EQ(readNotificationsWanted(support(QString(kSettingsFileName))), c.wanted) << c.content.toStdString();
    }
    writeSettings(R"({"notifications": false})");
    EXPECT_FALSE(start()->notificationsWanted());
}

TEST_F(NativeDesktopHostTest, SavingReplacesTheSettingsFileWholeAndLeavesNoTemporary) {
    writeSettings(R"({"notifications": false, "left": "over from an older program"})");
    auto host = start();
    EXPECT_FALSE(host->notificationsWanted());
    // A stale temporary from an interrupted save is simply overwritten.
    QFile stale(host->settingsPath() + u".tmp"_s);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // These 51 bytes are longer than the 23 of the saved settings, so a temporary that was not cut
    // to length would leave a tail in the final file.
    stale.write("garbage that is longer than the settings themselves");
    stale.close();

    host->saveSettings();
    QFile file(host->settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact comparison also shows that the unknown "left" key is dropped: saving writes the
    // switch alone and does not merge with the old file.
    EXPECT_EQ(file.readAll(), QByteArray(R"({"notifications":false})"));
    EXPECT_FALSE(QFile::exists(host->settingsPath() + u".tmp"_s));
    EXPECT_FALSE(readNotificationsWanted(host->settingsPath()));

    writeNotificationsWanted(host->settingsPath(), true);
    EXPECT_TRUE(readNotificationsWanted(host->settingsPath()));
}

TEST_F(NativeDesktopHostTest, ExportsCleanUpDeletesOnlyOldRealFolders) {
    const fs::path exports = fs::path(support(QString(kExportsFolderName)).toStdString());
    const fs::path outside = fs::path(m_dir.filePath(u"outside"_s).toStdString());
    fs::create_directories(exports);
    fs::create_directories(outside / "old-target");
    std::ofstream(outside / "old-target" / "keep.txt") << "keep";
    // The limit itself still counts as fresh: a folder aged exactly 24 hours stays, and one a
    // microsecond older goes.
    const auto dayAgo = m_now - std::chrono::hours(24);

    auto folder = [&](const char* name, fs::file_time_type modified) {
        fs::create_directories(exports / name / "inner");
        std::ofstream(exports / name / "inner" / "attachment.pdf") << "pdf";
        // The time is set last, because creating "inner" inside the folder would move its
        // modification time to the present.
        fs::last_write_time(exports / name, modified);
    };
    folder("exactly-a-day", dayAgo);
    folder("a-day-and-a-microsecond", dayAgo - std::chrono::microseconds(1));
    folder("fresh", m_now - std::chrono::hours(1));
    std::ofstream(exports / "loose-file.txt") << "loose";
    // At 72 hours this is well past the limit, so it survives only because it is a file and not a
    // folder.
    fs::last_write_time(exports / "loose-file.txt", dayAgo - std::chrono::hours(48));
    // An old folder reached through a link, and an old folder holding a link out.
    fs::last_write_time(outside / "old-target", dayAgo - std::chrono::hours(48));
    // The target is 72 hours old, so a clean-up that judged the link by its target would take it
    // for an old folder.
    fs::create_directory_symlink(outside / "old-target", exports / "link-to-outside");
    fs::create_directories(exports / "old-with-link");
    fs::create_directory_symlink(outside / "old-target", exports / "old-with-link" / "escape");
    // Again set after the last entry was added. This folder is deleted with the link in it, yet
    // keep.txt behind the link must survive: removal takes the link and does not follow it.
    fs::last_write_time(exports / "old-with-link", dayAgo - std::chrono::hours(1));

    // The host is dropped at once; the clean-up needs no further call.
    start();
    EXPECT_TRUE(fs::exists(exports / "exactly-a-day" / "inner" / "attachment.pdf"));
    EXPECT_FALSE(fs::exists(exports / "a-day-and-a-microsecond"));
    EXPECT_TRUE(fs::exists(exports / "fresh"));
    EXPECT_TRUE(fs::exists(exports / "loose-file.txt"));
    EXPECT_TRUE(fs::is_symlink(exports / "link-to-outside"));
    EXPECT_FALSE(fs::exists(exports / "old-with-link"));
    EXPECT_TRUE(fs::exists(outside / "old-target" / "keep.txt"));
}

TEST_F(NativeDesktopHostTest, DeepLinksFromArgumentsAndLaterStarts) {
    auto host = start({u"--not-a-link"_s, kContact, u"tarvo-halden://action/camera"_s, u"https://x/y"_s});
    // Two of the four arguments are accepted, contact and then camera. The later one replaces the
    // earlier, and its custom scheme comes back as the https form; taking it empties the slot.
    EXPECT_EQ(host->takeAction(), u"https://tarvohalden.app/action/camera"_s);
    EXPECT_EQ(host->takeAction(), std::nullopt);
    // Skips the four start-up calls. Each accepted link raises the window, so two links give the
    // three calls twice, even though only one action is kept.
    EXPECT_EQ(m_window.calls.mid(4),
              (QStringList{u"show"_s, u"restore"_s, u"focus"_s, u"show"_s, u"restore"_s, u"focus"_s}));

    m_window.calls.clear();
    // Neither link is accepted: the first has another host than "action", the second ends in an
    // empty fragment. A refused link must not raise the window either.
    host->acceptLink(u"tarvo-halden://elsewhere/contact"_s);
    host->acceptLink(u"https://tarvohalden.app/action/contact#"_s);
    EXPECT_EQ(host->takeAction(), std::nullopt);
    EXPECT_TRUE(m_window.calls.isEmpty());

    host->acceptLink(kContact);
    // A bare path is accepted too and is returned as it came, without the https address in front.
    host->acceptLink(u"/action/location"_s);
    EXPECT_EQ(host->takeAction(), u"/action/location"_s);
    EXPECT_EQ(m_window.calls, (QStringList{u"show"_s, u"restore"_s, u"focus"_s, u"show"_s, u"restore"_s, u"focus"_s}));
}

TEST_F(NativeDesktopHostTest, CloseHidesToTrayOrMinimisesAndFocusIsTracked) {
    for (bool withTray : {true, false}) {
        m_window.calls.clear();
        auto host = start({}, withTray);
        int changes = 0;
        QObject::connect(host.get(), &DesktopHost::focusedChanged, [&changes] { ++changes; });
        m_window.calls.clear();
        Q_EMIT m_window.closeRequested();
        EXPECT_EQ(m_window.calls, QStringList{withTray ? u"hide"_s : u"minimize"_s});
        // The fake window sends no focus signal on hide or minimize, so the host itself drops the
        // focus when it handles the close.
        EXPECT_FALSE(host->focused());
        Q_EMIT m_window.focusGained();
        Q_EMIT m_window.focusGained();
        Q_EMIT m_window.minimized();
        EXPECT_EQ(changes, 3);  // false, true, false: a repeated value is no change
        EXPECT_FALSE(host->focused());
    }
}

TEST_F(NativeDesktopHostTest, TrayFailureFallsBackToMinimising) {
    m_tray.failIcon = true;
    auto host = start();
    EXPECT_FALSE(host->trayReady());
    m_window.calls.clear();
    test::await(host->minimize());
    EXPECT_EQ(m_window.calls, QStringList{u"minimize"_s});
    test::await(host->quit());
    // A tray that failed during set-up is not removed on quit, as it was never ready.
    EXPECT_EQ(m_tray.removals, 0);
}

TEST_F(NativeDesktopHostTest, TrayEventsAndQuitRunOnce) {
    auto host = start();
    m_window.calls.clear();
    Q_EMIT m_tray.primaryPressed();
    EXPECT_EQ(m_window.calls, (QStringList{u"show"_s, u"restore"_s, u"focus"_s}));
    Q_EMIT m_tray.secondaryPressed();
    EXPECT_EQ(m_tray.popUps, 1);

    m_window.calls.clear();
    Q_EMIT m_tray.menuItemClicked(99999);          // not in the current menu
    Q_EMIT m_tray.menuItemClicked(m_tray.ids[1]);  // the separator
    EXPECT_TRUE(m_window.calls.isEmpty());
    // The ids follow the order of the menu items, so 0 is open, 1 the separator and 2 quit.
    Q_EMIT m_tray.menuItemClicked(m_tray.ids[0]);
    EXPECT_EQ(m_window.calls, (QStringList{u"show"_s, u"restore"_s, u"focus"_s}));

    m_window.calls.clear();
    Q_EMIT m_tray.menuItemClicked(m_tray.ids[2]);
    // The menu click has already begun quitting; this second request must not unblock, destroy or
    // remove the tray again.
    test::await(host->quit());
    EXPECT_EQ(m_window.calls, (QStringList{u"unblock"_s, u"destroy"_s}));
    EXPECT_EQ(m_tray.removals, 1);
    EXPECT_TRUE(host->quitting());

    // After quitting, a late close request or link leaves the window alone, so the list stays as
    // it was.
    Q_EMIT m_window.closeRequested();
    host->acceptLink(kContact);
    EXPECT_EQ(m_window.calls, (QStringList{u"unblock"_s, u"destroy"_s}));
}

TEST_F(NativeDesktopHostTest, ClientContextNamesVersionPlatformAndZone) {
    auto host = start();
    const TextMap context = test::await(host->clientContext());
    // Only the form of the values is checked, since version, platform and time zone depend on the
    // build and the machine.
    EXPECT_TRUE(context.value(u"version"_s).contains(u'+'));
    EXPECT_FALSE(context.value(u"platform"_s).isEmpty());
    EXPECT_TRUE(context.value(u"timezone"_s).startsWith(u"UTC"_s));
}

TEST_F(NativeDesktopHostTest, OpensTheAgentStoreRootOrFailsWithTheOpenFailedText) {
    auto host = start();
    test::await(host->openAgentStore());
    ASSERT_EQ(m_opened.size(), 1);
    const QUrl store(m_opened[0]);
    EXPECT_EQ(store.scheme(), u"https"_s);
    EXPECT_EQ(store.path(), u"/"_s);
    // The same call now meets an opener that answers false, which the host must turn into a
    // StateError with its own text key.
    m_opens = false;
    try {
        test::await(host->openAgentStore());
        // Reached only if nothing was thrown. FAIL records the failure and returns from the test,
        // so the catch below does not see it.
        FAIL() << "expected a failure";
    } catch (const StateError& error) {
        EXPECT_EQ(error.key(), u"desktop_open_failed"_s);
    }
}

}  // namespace
}  // namespace tarvo
