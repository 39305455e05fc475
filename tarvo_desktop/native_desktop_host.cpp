#include "tarvo_desktop/native_desktop_host.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include "message_pipeline/errors.h"
#include "tarvo_desktop/desktop_files.h"
#include "tarvo_desktop/desktop_window.h"
#include "tarvo_desktop/platform_rules.h"
#include "tarvo_messenger/bot_client_context.h"
#include "tarvo_messenger/l10n.h"

static void initDesktopResources() {
    Q_INIT_RESOURCE(tarvo_desktop);
}

namespace tarvo {

namespace {

constexpr char kProductTitle[] = "Tarvo Halden";
constexpr QSize kMinimumSize{420, 560};
constexpr QSize kInitialSize{1100, 760};
constexpr QLatin1StringView kOpenKey{"open"};
constexpr QLatin1StringView kQuitKey{"quit"};
// The agent store's web site: its root address, opened in the browser.
constexpr char kAgentStoreUrl[] = "https://agents.tarvohalden.app/";
#ifdef Q_OS_WIN
constexpr char kPlatformName[] = "windows";
#else
constexpr char kPlatformName[] = "linux";
#endif

// Copies the asset icon.<extension> into the support folder, replacing any
// earlier copy; returns the copy's path.
QString copyIcon(const QString& folder, const QString& extension) {
    QFile asset(QStringLiteral(":/tarvo_desktop/assets/icon.") + extension);
    if (!asset.open(QIODevice::ReadOnly)) throw StateError("Missing icon asset");
    const QByteArray bytes = asset.readAll();
    const QString path = folder + QLatin1String("/icon.") + extension;
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size()) {
        throw StateError("Cannot write the icon");
    }
    return path;
}

}  // namespace

NativeDesktopHost::NativeDesktopHost(DesktopPlatform platform, QObject* parent)
    : DesktopHost(parent), m_platform(std::move(platform)) {
    Q_ASSERT(m_platform.window);
}

NativeDesktopHost::~NativeDesktopHost() = default;

void NativeDesktopHost::initialize(const QStringList& arguments) {
    Q_ASSERT(!m_initialized);
    m_initialized = true;
    initDesktopResources();

    const QString folder = m_platform.supportFolder;
    if (!QDir().mkpath(folder)) throw StateError("Cannot create the support folder");

    m_preferences = folder + QLatin1Char('/') + kSettingsFileName;
    m_notificationsWanted = readNotificationsWanted(m_preferences);

    m_exports = folder + QLatin1Char('/') + kExportsFolderName;
    QDir().mkpath(m_exports);
    cleanExports(std::filesystem::path(QFile::encodeName(m_exports).toStdString()), m_platform.now());

    m_icon = copyIcon(folder, QStringLiteral("png"));
    m_trayIcon = copyIcon(folder, QStringLiteral("ico"));

    DesktopWindow& window = *m_platform.window;
    connect(&window, &DesktopWindow::closeRequested, this, [this] {
        if (!m_quitting) doMinimize();
    });
    connect(&window, &DesktopWindow::focusGained, this, [this] { setFocused(true); });
    connect(&window, &DesktopWindow::focusLost, this, [this] { setFocused(false); });
    connect(&window, &DesktopWindow::minimized, this, [this] { setFocused(false); });

    if (DesktopTray* tray = m_platform.tray) {
        m_trayReady = true;
        try {
            connect(tray, &DesktopTray::primaryPressed, this, &NativeDesktopHost::showWindow);
            connect(tray, &DesktopTray::secondaryPressed, tray, &DesktopTray::popUpMenu);
            connect(tray, &DesktopTray::menuItemClicked, this, &NativeDesktopHost::onTrayItem);
            tray->setIcon(m_trayIcon);
            tray->setToolTip(QString::fromLatin1(kProductTitle));
            buildTrayMenu();
        } catch (const std::exception&) {
            // No tray on this desktop: closing minimises instead of hiding.
            m_trayReady = false;
            disconnect(tray, nullptr, this, nullptr);
        }
    }
    connect(&l10n::language(), &l10n::Language::changed, this, [this] {
        if (m_trayReady) buildTrayMenu();
    });

    window.setCloseBlocked(true);
    window.setTitle(QString::fromLatin1(kProductTitle));
    window.setMinimumSize(kMinimumSize);
    window.resize(kInitialSize);

    for (const QString& argument : arguments) acceptLink(argument);
}

void NativeDesktopHost::acceptLink(const QString& link) {
    if (m_quitting) return;  // links stop with quitting
    const auto action = desktopAction(link);
    if (!action) return;
    m_pendingAction = *action;
    showWindow();
}

void NativeDesktopHost::showWindow() {
    DesktopWindow& window = *m_platform.window;
    window.show();
    window.restore();
    window.focus();
}

QCoro::Task<void> NativeDesktopHost::minimize() {
    doMinimize();
    co_return;
}

QCoro::Task<void> NativeDesktopHost::quit() {
    doQuit();
    co_return;
}

std::optional<QString> NativeDesktopHost::takeAction() {
    return std::exchange(m_pendingAction, std::nullopt);
}

QCoro::Task<void> NativeDesktopHost::openAgentStore() {
    const QUrl store(QString::fromLatin1(kAgentStoreUrl));
    const bool opened = m_platform.openUrl ? m_platform.openUrl(store) : QDesktopServices::openUrl(store);
    if (!opened) throw StateError(LocalizedText{QStringLiteral("desktop_open_failed"), {}});
    co_return;
}

QCoro::Task<TextMap> NativeDesktopHost::clientContext() {
    TextMap context;
    context.insert(QStringLiteral("version"),
                   QCoreApplication::applicationVersion() + QLatin1Char('+') + QString::number(TARVO_BUILD_NUMBER));
    context.insert(QStringLiteral("platform"), QString::fromLatin1(kPlatformName));
    context.insert(QStringLiteral("timezone"), offsetTimezone());
    co_return context;
}

void NativeDesktopHost::saveSettings() {
    writeNotificationsWanted(m_preferences, m_notificationsWanted);
}

void NativeDesktopHost::setFocused(bool value) {
    if (value == m_focused) return;
    m_focused = value;
    Q_EMIT focusedChanged(value);
}

void NativeDesktopHost::buildTrayMenu() {
    const QList<TrayMenuItem> items{
        {QString(kOpenKey), l10n::tr("desktop_show")},
        {QString(), QString(), true},
        {QString(kQuitKey), l10n::tr("desktop_quit")},
    };
    const QList<int> ids = m_platform.tray->setMenu(items);
    m_menuIds.clear();
    for (qsizetype i = 0; i < ids.size() && i < items.size(); ++i) m_menuIds.append({ids[i], items[i].key});
}

void NativeDesktopHost::onTrayItem(int id) {
    for (const auto& [itemId, key] : m_menuIds) {
        if (itemId != id) continue;
        if (key == kOpenKey) showWindow();
        if (key == kQuitKey) doQuit();
        return;
    }
}

void NativeDesktopHost::doMinimize() {
    setFocused(false);
    if (m_trayReady) {
        m_platform.window->hide();
    } else {
        m_platform.window->minimize();
    }
}

void NativeDesktopHost::doQuit() {
    if (m_quitting) return;
    m_quitting = true;
    if (m_trayReady) m_platform.tray->remove();
    m_platform.window->setCloseBlocked(false);
    m_platform.window->destroy();
}

}  // namespace tarvo
