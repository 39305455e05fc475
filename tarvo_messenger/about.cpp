/*
 * Builds the about sheet and fills in the server's version once it is known. showAppAbout gathers
 * the app's title and version, opens the sheet with a loading text, and starts the server request
 * beside it, so a slow server does not hold up the sheet. AboutView lays out the tiles and takes
 * the late answer through setServerVersion. Both coroutines guard their widgets with QPointer,
 * because the user may close things during a wait.
 */
#include "tarvo_messenger/about.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/device/device_keys.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/server_version.h"
#include "tarvo_messenger/shell/bottom_sheet.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

// A shown value: selectable, announced once with the text itself.
QLabel* aboutValue(const QString& text, const QString& name, QWidget* parent) {
    auto* value = new QLabel(text, parent);
    value->setObjectName(name);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setAccessibleName(text);
    value->setWordWrap(true);
    value->setProperty("role", QStringLiteral("secondary"));
    return value;
}

// A tile: its heading above value; the heading, returned, is the caller's to fill.
QLabel* addTile(QVBoxLayout* layout, const QString& title, QLabel* value) {
    // Made without a parent; adding it to a layout already installed on a widget gives it one.
    auto* heading = new QLabel(title);
    setTextStyle(heading, TextStyle::BodyLarge);
    layout->addWidget(heading);
    layout->addWidget(value);
    layout->addSpacing(12);
    return heading;
}

// Keeps label's text that of key in the current language.
void followKey(QLabel* label, const char* key) {
    // Only the pointer is captured, so key must outlive the label; the callers here pass string
    // literals.
    l10n::followLanguage(label, [label, key] { label->setText(l10n::tr(key)); });
}

QString versionOrUnavailable(const std::optional<QString>& version) {
    // A missing version becomes a translated text, so callers can show the result as it is.
    return version ? *version : l10n::tr("about_unavailable");
}

// The transport is held by shared pointer in the coroutine's frame, because the request works on a
// reference to it. The view is only watched: if it is gone when the answer comes, the answer is
// dropped.
QCoro::Task<void> loadServerVersion(QPointer<AboutView> view, std::shared_ptr<ApiTransport> transport) {
    const std::optional<QString> version = co_await fetchServerVersion(*transport);
    if (view) view->setServerVersion(version);
}

}  // namespace

AboutView::AboutView(QString appTitle, std::optional<QString> appVersion, QString serverOrigin, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"aboutView"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kDialogPadding, 8, kDialogPadding, 0);
    layout->setSpacing(0);
    auto* title = new QLabel(this);
    followKey(title, "about_title");
    title->setObjectName(u"aboutTitle"_s);
    setTextStyle(title, TextStyle::HeadlineSmall);
    layout->addWidget(title);
    layout->addSpacing(16);

    // Starts empty because its text joins a translated label with the version, as in label: 1.2.
    // The whole line is rebuilt for the language, and the accessible name is set with it so that
    // both say the same.
    QLabel* app = aboutValue({}, u"aboutApp"_s, this);
    l10n::followLanguage(app, [app, appVersion] {
        const QString text = l10n::tr("about_app_version") + u": "_s + versionOrUnavailable(appVersion);
        app->setText(text);
        app->setAccessibleName(text);
    });
    addTile(layout, appTitle, app);
    // The heading is passed empty and gets its text from the key. The app tile above uses the
    // given title as it stands, since that is not translated.
    followKey(addTile(layout, {}, aboutValue(serverOrigin, u"aboutServerAddress"_s, this)), "about_server_address");
    // Kept as a member, unlike the other labels, because setServerVersion replaces the loading
    // text later.
    m_serverVersion = aboutValue(l10n::tr("about_loading"), u"aboutServerVersion"_s, this);
    followKey(addTile(layout, {}, m_serverVersion), "about_server_version");

    // Our own close text: the toolkit's standard button speaks only its own languages.
    QPushButton* close = makeButton(ButtonKind::Text, QString(), this);
    close->setObjectName(u"aboutClose"_s);
    l10n::followLanguage(close, [close] { close->setText(l10n::tr("s073")); });
    connect(close, &QPushButton::clicked, this, &AboutView::closeRequested);
    layout->addLayout(dialogActions({close}));
}

// An empty optional ends the loading state too, with the unavailable text.
void AboutView::setServerVersion(std::optional<QString> version) {
    const QString text = versionOrUnavailable(version);
    m_serverVersion->setText(text);
    m_serverVersion->setAccessibleName(text);
}

QCoro::Task<void> showAppAbout(QWidget* context, std::shared_ptr<ApiTransport> transport,
                               ClientContextPlatform platform) {
    QPointer<QWidget> guard(context);
    // Covers a null context as well, before the presentation lookup uses it.
    if (!guard) co_return;
    std::optional<QString> title;
    // Without a presentation the title stays unset, and the context below is asked for without
    // one.
    if (const MessengerPresentation* presentation = PresentationScope::of(context)) title = presentation->title();
    const TextMap info = co_await botClientContext(title, platform);
    // Checked again because the widget may have been destroyed during the wait; the sheet needs it
    // as its parent.
    if (!guard) co_return;

    auto* sheet = new BottomSheet(guard);
    auto* view =
        new AboutView(info.value(QString::fromLatin1(device_keys::kApp), QString::fromLatin1(device_keys::kDefaultApp)),
                      info.find(QString::fromLatin1(device_keys::kVersion)), transport->origin());
    sheet->setContent(view);
    QObject::connect(view, &AboutView::closeRequested, sheet, &BottomSheet::close);
    // Started before the wait on the sheet; placed after it, the request would begin only once the
    // sheet had closed.
    launch(view, loadServerVersion(view, transport), {});
    co_await openSheet(sheet);
}

}  // namespace tarvo
