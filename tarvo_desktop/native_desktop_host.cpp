/*
 * Drives the window, tray, toasts, clipboard and settings of the desktop program. initialize
 * prepares them and starts the toast set-up in the background; operations that report the
 * notification state wait for it, while showNotification and incomingCall return without a toast
 * until it has succeeded. Toasts pass through m_shownIds: an id is remembered before its toast is
 * sent, and its removal tells deliverToast to take a late toast away. The active tag binds message
 * toasts and taps to one owner, and quit clears it before the notices and the window go.
 */
#include "tarvo_desktop/native_desktop_host.h"

#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/toast_service.h"
#include "message_pipeline/async/background.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/encoding/text.h"

#include "message_pipeline/errors.h"
#include "tarvo_desktop/desktop_files.h"
#include "tarvo_desktop/desktop_window.h"
#include "tarvo_desktop/platform_rules.h"
#include "tarvo_messenger/bot_client_context.h"
#include "tarvo_messenger/l10n.h"

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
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
// Toast set-up: the Windows service needs the user model id and a fixed
// activator GUID; the others ignore them.
constexpr char kAppUserModelId[] = "Tarvo.Halden.Desktop";
constexpr char kToastActivatorId[] = "5f3c2a8e-7b41-4d9a-9c6e-2e8b1f0a7d34";
// Holds a non-ASCII dot, so it is read with fromUtf8; the fromLatin1 used for the other constants
// would garble it.
constexpr char kToastTitlePrefix[] = "Tarvo · ";
// Clipboard files larger than this are not taken (10 MiB).
constexpr qint64 kMaxClipboardFileBytes = 10485760;
// Preview and state keys as the notifications send and read them.
constexpr char kEventIdKey[] = "event_id";
constexpr char kSenderIdKey[] = "sender_id";
constexpr char kPreviewKey[] = "preview";
constexpr char kPreviewKindKey[] = "preview_kind";
constexpr char kPlainKind[] = "plain";
constexpr char kPermissionKey[] = "permission";
constexpr char kEnabledKey[] = "enabled";
#ifdef Q_OS_WIN
constexpr char kPlatformName[] = "windows";
#else
constexpr char kPlatformName[] = "linux";
#endif

// Copies the asset icon.<extension> into the support folder, replacing any
// earlier copy; returns the copy's path.
QString copyIcon(const QString& folder, const QString& extension) {
    // The path lies in the compiled-in resources, so initDesktopResources must have run before.
    QFile asset(QStringLiteral(":/tarvo_desktop/assets/icon.") + extension);
    if (!asset.open(QIODevice::ReadOnly)) throw StateError("Missing icon asset");
    const QByteArray bytes = asset.readAll();
    QString path = folder + QLatin1String("/icon.") + extension;
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(bytes) != bytes.size()) {
        throw StateError("Cannot write the icon");
    }
    return path;
}

}  // namespace

NativeDesktopHost::NativeDesktopHost(DesktopPlatform platform, QObject* parent)
    : DesktopHost(parent), m_platform(std::move(platform)) {
    // Only the window is required; tray and toasts may be null and are checked where they are
    // used.
    Q_ASSERT(m_platform.window);
}

NativeDesktopHost::~NativeDesktopHost() = default;

void NativeDesktopHost::initialize(const QStringList& arguments) {
    Q_ASSERT(!m_initialized);
    m_initialized = true;
    // Must come before copyIcon, which reads the icons from these resources.
    initDesktopResources();

    const QString folder = m_platform.supportFolder;
    if (!QDir().mkpath(folder)) throw StateError("Cannot create the support folder");

    m_preferences = folder + QLatin1Char('/') + kSettingsFileName;
    m_notificationsWanted = readNotificationsWanted(m_preferences);

    m_exports = folder + QLatin1Char('/') + kExportsFolderName;
    QDir().mkpath(m_exports);
    cleanExports(std::filesystem::path(QFile::encodeName(m_exports).toStdString()), m_platform.now());

    // Copied before the toast set-up starts, because setUpToasts hands this path to the service.
    m_icon = copyIcon(folder, QStringLiteral("png"));
    m_trayIcon = copyIcon(folder, QStringLiteral("ico"));

    DesktopWindow& window = *m_platform.window;
    connect(&window, &DesktopWindow::closeRequested, this, [this] {
        // Once quitting has begun, a close request must not put the window away again.
        if (!m_quitting) doMinimize();
    });
    connect(&window, &DesktopWindow::focusGained, this, [this] { setFocused(true); });
    connect(&window, &DesktopWindow::focusLost, this, [this] { setFocused(false); });
    connect(&window, &DesktopWindow::minimized, this, [this] { setFocused(false); });

    // Not awaited: the window must not wait for a notification service that is
    // slow to answer; the state operations wait for it instead.
    launch(this, setUpToasts(), std::function<void(std::exception_ptr)>());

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
            // Connections to this host may have been made before the throw; without this a tray
            // counted as absent could still call it.
            disconnect(tray, nullptr, this, nullptr);
        }
    }
    // Menu texts are looked up when the menu is built, so a new language needs a new menu.
    connect(&l10n::language(), &l10n::Language::changed, this, [this] {
        if (m_trayReady) buildTrayMenu();
    });

    // Stays blocked until finishQuit, so that a close request leads to doMinimize.
    window.setCloseBlocked(true);
    window.setTitle(QString::fromLatin1(kProductTitle));
    window.setMinimumSize(kMinimumSize);
    window.resize(kInitialSize);

    // Comes last because an accepted link shows the window, which must be prepared by then. With
    // several accepted links, the last one stays pending.
    for (const QString& argument : arguments) acceptLink(argument);
}

void NativeDesktopHost::acceptLink(const QString& link) {
    if (m_quitting) return;  // links stop with quitting
    const auto action = desktopAction(link);
    if (!action) return;
    // Replaces an earlier action that was not yet taken; there is no queue.
    m_pendingAction = *action;
    showWindow();
}

void NativeDesktopHost::showWindow() {
    DesktopWindow& window = *m_platform.window;
    // The steps cover both ways doMinimize puts the window away: hidden in the tray, or minimised.
    window.show();
    window.restore();
    window.focus();
}

QCoro::Task<void> NativeDesktopHost::minimize() {
    doMinimize();
    co_return;
}

QCoro::Task<void> NativeDesktopHost::quit() {
    // A second call returns at once and does not wait for the first to finish.
    if (m_quitting) co_return;
    m_quitting = true;
    // Cleared before the wait: without a tag no new toast starts, and deliverToast takes away a
    // message toast still on its way.
    m_activeTag.reset();
    m_wakeCallback = nullptr;
    QPointer<NativeDesktopHost> self(this);
    co_await clearNotices();
    if (!self) co_return;
    finishQuit();
}

std::optional<QString> NativeDesktopHost::takeAction() {
    // The exchange hands an action out once; the next call gets nothing until another link is
    // accepted.
    return std::exchange(m_pendingAction, std::nullopt);
}

QCoro::Task<void> NativeDesktopHost::openAgentStore() {
    const QUrl store(QString::fromLatin1(kAgentStoreUrl));
    // The platform's own function takes precedence over the system handler when it is set.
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
    // doMinimize and the window's own signals can report the same loss of focus; listeners hear of
    // it once.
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
    // The ids match the items by position, separator included: 10, 11, 12 would mean open, an
    // empty key and quit. Each rebuild replaces the whole table, since old ids may no longer hold.
    const QList<int> ids = m_platform.tray->setMenu(items);
    m_menuIds.clear();
    // The double bound covers a tray that returns fewer ids than there are items.
    for (qsizetype i = 0; i < ids.size() && i < items.size(); ++i) m_menuIds.append({ids[i], items[i].key});
}

void NativeDesktopHost::onTrayItem(int id) {
    for (const auto& [itemId, key] : m_menuIds) {
        if (itemId != id) continue;
        // The separator's empty key matches neither case, so it does nothing.
        if (key == kOpenKey) showWindow();
        if (key == kQuitKey) startQuit();
        return;
    }
}

void NativeDesktopHost::doMinimize() {
    // Set here without waiting for the window's signal, so toasts are allowed from this moment.
    setFocused(false);
    if (m_trayReady) {
        m_platform.window->hide();
    } else {
        m_platform.window->minimize();
    }
}

void NativeDesktopHost::startQuit() {
    // clearNotices never fails, and the window steps fail only on a broken
    // window, which the host cannot mend from here.
    launch(this, quit(), [](std::exception_ptr) {});
}

void NativeDesktopHost::finishQuit() {
    if (m_trayReady) m_platform.tray->remove();
    // Lifts the block set in initialize before the window is destroyed.
    m_platform.window->setCloseBlocked(false);
    m_platform.window->destroy();
}

QCoro::Task<void> NativeDesktopHost::setUpToasts() {
    // Ends the wait of the state operations on every way out.
    struct Finished {
        // A copy of the completion, not a reference to the member, because the host may be gone
        // when the set-up ends.
        Completion done;
        ~Finished() { done.complete(); }
    } finished{m_toastSetUp};
    ToastService* toasts = m_platform.toasts;
    // Returning here still completes the wait, and the state then says "unsupported".
    if (!toasts) co_return;
    QPointer<NativeDesktopHost> self(this);
    ToastSetup setup{QString::fromLatin1(kProductTitle), QString::fromLatin1(kAppUserModelId),
                     QString::fromLatin1(kToastActivatorId), m_icon, l10n::tr("s057")};
    try {
        co_await toasts->setUp(std::move(setup));
    } catch (const std::exception&) {
        co_return;  // no toast service on this desktop: the state says "unsupported"
    }
    if (!self) co_return;
    connect(toasts, &ToastService::tapped, this, &NativeDesktopHost::onToastTapped);
    // Set last, and only with a service present. showNotification and incomingCall test this flag,
    // so the toast calls they lead to need no null check.
    m_notificationsReady = true;
}

QCoro::Task<void> NativeDesktopHost::toastSetUpFinished() {
    // The copy lives in the coroutine itself, so the wait does not depend on the host's member.
    const Completion setUp = m_toastSetUp;
    co_await setUp.wait();
}

nlohmann::ordered_json NativeDesktopHost::stateMap() const {
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    state[kPermissionKey] = m_notificationsReady ? "granted" : "unsupported";
    // Wanted but not ready reads as permission "unsupported" and enabled false, while the user's
    // choice itself stays true in the settings.
    state[kEnabledKey] = m_notificationsWanted && m_notificationsReady;
    return state;
}

QCoro::Task<nlohmann::ordered_json> NativeDesktopHost::notificationState() {
    QPointer<NativeDesktopHost> self(this);
    co_await toastSetUpFinished();
    if (!self) throw ClosedError();
    co_return stateMap();
}

QCoro::Task<nlohmann::ordered_json> NativeDesktopHost::enableNotifications() {
    m_notificationsWanted = true;
    // Saved before the wait, so the choice is kept even if the host closes meanwhile.
    saveSettings();
    QPointer<NativeDesktopHost> self(this);
    co_await toastSetUpFinished();
    if (!self) throw ClosedError();
    co_return stateMap();
}

QCoro::Task<void> NativeDesktopHost::disableNotifications() {
    // Switched off before clearing, so a message toast still on its way is taken away by
    // deliverToast when it lands.
    m_notificationsWanted = false;
    saveSettings();
    co_await clearNotices();
}

QCoro::Task<nlohmann::ordered_json> NativeDesktopHost::activateNotifications(QString tag,
                                                                             std::function<void(bool)> wake) {
    QPointer<NativeDesktopHost> self(this);
    // Toasts of the previous binding go before the new tag takes over.
    co_await clearNotices();
    if (!self) throw ClosedError();
    // Bound before the set-up wait, so a detach during that wait finds the tag and can undo it.
    m_activeTag = tag;
    m_wakeCallback = std::move(wake);
    co_await toastSetUpFinished();
    if (!self) throw ClosedError();
    co_return stateMap();
}

void NativeDesktopHost::detachNotifications(const QString& tag) {
    // A late detach for an earlier tag must not unbind the one activated since.
    if (m_activeTag != tag) return;
    m_activeTag.reset();
    m_wakeCallback = nullptr;
    launch(this, clearNotices(), std::function<void(std::exception_ptr)>());
}

qint64 NativeDesktopHost::toastId(const QString& tag, const QString& eventId) {
    const QByteArray digest =
        QCryptographicHash::hash(utf8Bytes(tag + QLatin1Char(':') + eventId), QCryptographicHash::Sha256);
    // The quint8 casts matter where char is signed: a byte FF would otherwise widen to FFFFFFFF
    // and spoil the other bits.
    const quint32 first = (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) |
                          (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
    // Bytes FF 00 00 01 give FF000001, masked to 3F000001, which is 1056964609. The largest result
    // is 1073741823, below kCallToastId, so the two kinds never collide.
    return first & 0x3FFFFFFFu;
}

QCoro::Task<void> NativeDesktopHost::showNotification(QString tag, TextMap preview) {
    // Nothing is remembered on these returns, so the same event can still be shown by a later
    // call.
    if (m_activeTag != tag || !m_notificationsWanted || !m_notificationsReady || m_focused) co_return;
    const qint64 id = toastId(tag, preview.value(QString::fromLatin1(kEventIdKey)));
    // An event whose id is still remembered is not shown twice, even if the service failed to show
    // it.
    if (m_shownIds.contains(id)) co_return;
    if (m_shownIds.size() >= kMaxShownToasts) {
        // The oldest message toast goes, never the call toast: a burst of
        // messages while ringing must leave dismissCall something to close.
        const auto oldest =
            std::find_if(m_shownIds.begin(), m_shownIds.end(), [](qint64 shown) { return shown != kCallToastId; });
        // Needs no check for end: the call id is in the list at most once, so among 128 or more
        // entries there is a message toast.
        const qint64 evicted = *oldest;
        m_shownIds.erase(oldest);
        dropToast(evicted);
    }
    // Must precede deliverToast, which treats a missing id as a toast cancelled on its way.
    m_shownIds.append(id);
    const bool plain = preview.value(QString::fromLatin1(kPreviewKindKey)) == QLatin1String(kPlainKind);
    const std::optional<QString> text = preview.find(QString::fromLatin1(kPreviewKey));
    // The preview text appears only when it is present and its kind is plain; otherwise a general
    // line stands in. The tag travels as the payload, so a tap can be matched to its owner.
    Toast toast{id, QString::fromUtf8(kToastTitlePrefix) + preview.value(QString::fromLatin1(kSenderIdKey)),
                plain && text ? *text : l10n::tr("desktop_new_message"), tag};
    launch(this, deliverToast(std::move(toast), true), [](std::exception_ptr) {
        // The service refused or did not answer: the toast is lost, the message is not.
    });
}

QCoro::Task<void> NativeDesktopHost::incomingCall(QString peerUserId) {
    // The notification switch is not asked here: it governs message toasts, and a call is
    // announced even when it is off.
    if (m_focused || !m_notificationsReady || !m_activeTag) co_return;
    // Calls share one id, so a second call replaces the toast of the first and the id is listed
    // once.
    if (!m_shownIds.contains(kCallToastId)) m_shownIds.append(kCallToastId);
    Toast toast{kCallToastId, l10n::tr("s376"), QLatin1Char('@') + peerUserId, *m_activeTag};
    launch(this, deliverToast(std::move(toast), false), [](std::exception_ptr) {
        // The ring tone still sounds; only the toast is missing.
    });
}

QCoro::Task<void> NativeDesktopHost::dismissCall() {
    // The cancel is sent only if the id was still remembered, so dismissing twice, or without a
    // call toast, does nothing.
    if (m_shownIds.removeOne(kCallToastId)) dropToast(kCallToastId);
    co_return;
}

QCoro::Task<void> NativeDesktopHost::deliverToast(Toast toast, bool messageToast) {
    QPointer<NativeDesktopHost> self(this);
    // Id and tag are read out first because toast is moved into show.
    const qint64 id = toast.id;
    const QString tag = toast.payload;
    co_await m_platform.toasts->show(std::move(toast));
    if (!self) co_return;
    // A call toast is unwanted only when its id has been removed. A message toast also goes when
    // the tag has changed or the switch is off.
    const bool unwanted = !m_shownIds.contains(id) || (messageToast && (m_activeTag != tag || !m_notificationsWanted));
    if (!unwanted) co_return;
    // Cleared, dismissed, unbound or switched off while the toast was on its way.
    m_shownIds.removeOne(id);
    // A cancel sent before the toast was up may have found nothing to close, so it is sent once
    // more.
    co_await m_platform.toasts->cancel(id);
}

void NativeDesktopHost::dropToast(qint64 id) {
    launch(this, m_platform.toasts->cancel(id), [](std::exception_ptr) {
        // A toast the service will not close stays until the desktop drops it.
    });
}

QCoro::Task<void> NativeDesktopHost::clearNotices() {
    // Emptied before the first wait: toasts still on their way see their ids gone, and ids added
    // during the wait stay in the new list.
    const QList<qint64> ids = std::exchange(m_shownIds, {});
    ToastService* toasts = m_platform.toasts;
    if (!toasts) co_return;
    // All cancels go out at once, in order; a service that does not answer
    // then costs one time-out, not one per toast.
    std::vector<QCoro::Task<void>> cancels;
    cancels.reserve(ids.size());
    // A QCoro task runs at once up to its first wait, so this loop already sends the cancels. Ten
    // toasts on a silent service with a 3 s limit then cost about 3 s, not 30.
    for (const qint64 id : ids) cancels.push_back(toasts->cancel(id));
    for (QCoro::Task<void>& cancel : cancels) {
        try {
            co_await std::move(cancel);
        } catch (const std::exception&) {
            // One toast that will not go must not keep the others.
        }
    }
}

void NativeDesktopHost::onToastTapped(const QString& payload) {
    // A toast left over from an earlier tag can still be tapped; it must not wake the present
    // owner.
    if (!m_activeTag || payload != *m_activeTag) return;
    showWindow();
    if (m_wakeCallback) m_wakeCallback(true);
}

QCoro::Task<std::optional<ClipboardFile>> NativeDesktopHost::clipboardFile() {
    ClipboardContent content;
    if (m_platform.readClipboard) {
        content = m_platform.readClipboard();
    } else if (const QClipboard* clipboard = QGuiApplication::clipboard()) {
        content.image = clipboard->image();
        if (const QMimeData* data = clipboard->mimeData()) {
            for (const QUrl& url : data->urls()) {
                if (url.isLocalFile()) content.paths.append(url.toLocalFile());
            }
        }
    }
    // An image wins over files when the clipboard holds both.
    if (!content.image.isNull()) {
        // PNG encoding of a screen-sized image takes long enough to stall the window.
        QImage image = std::move(content.image);
        // The image is captured by value, so the worker keeps its own hold on the pixels whatever
        // happens to the clipboard.
        std::function<QByteArray()> encode = [image] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) throw StateError("Cannot encode the clipboard image");
            return bytes;
        };
        QCoro::Task<QByteArray> encoding = runOnWorker<QByteArray>(std::move(encode));
        const QByteArray png = co_await std::move(encoding);
        // An empty result falls through to the file paths instead of returning an empty picture.
        if (!png.isEmpty()) co_return ClipboardFile{png, QString()};
    }
    if (content.paths.isEmpty()) co_return std::nullopt;
    const QFileInfo first(content.paths.first());
    // Only the first path is considered. A folder or missing file gives nothing, and the limit is
    // inclusive: 10485760 bytes pass, one more does not.
    if (!first.isFile() || first.size() > kMaxClipboardFileBytes) co_return std::nullopt;
    // Only the path is returned, with empty bytes; an image comes the other way round, as bytes
    // without a path.
    co_return ClipboardFile{QByteArray(), first.filePath()};
}

QCoro::Task<void> NativeDesktopHost::openAttachment(QByteArray bytes, QString fileName) {
    // Checked before the export, so a refused file type leaves nothing in the exports folder.
    if (!desktopOpenable(fileName)) throw StateError(LocalizedText{QStringLiteral("desktop_save_only"), {}});
    QPointer<NativeDesktopHost> self(this);
    // Writing and flushing up to 10 MiB would stall the window.
    std::function<QString()> write = [exports = m_exports, bytes = std::move(bytes), fileName] {
        return exportAttachment(exports, bytes, fileName);
    };
    QCoro::Task<QString> writing = runOnWorker<QString>(std::move(write));
    const QString path = co_await std::move(writing);
    // If the host has gone, the file is already written but is not opened.
    if (!self) throw ClosedError();
    const QUrl file = QUrl::fromLocalFile(path);
    const bool opened = m_platform.openUrl ? m_platform.openUrl(file) : QDesktopServices::openUrl(file);
    if (!opened) throw StateError(LocalizedText{QStringLiteral("desktop_open_failed"), {}});
    co_return;
}

}  // namespace tarvo
