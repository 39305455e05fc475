/*
 * Builds the window's root widget and moves it between sign-in and chat. The sign-in factory gets
 * a callback that leads to showSignedIn(), and the chat screen's ended signal leads back to
 * showSignIn(), so the two form a loop over one navigator. The constructor completes the chat
 * services in m_chat before the first page is made, because each chat screen is built from them. A
 * language change runs applyLanguage() again without replacing the pages.
 */
#include "tarvo_messenger/tarvo_app.h"

#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/bot_settings.h"
#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/community/community_routes.h"
#include "tarvo_messenger/desktop/desktop_host.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/theme/theme_style.h"

namespace tarvo {

namespace {

// Everything is taken by value, so the coroutine's frame holds it across the wait. A navigator
// already destroyed ends the call with nullopt, the same type a finished settings page returns.
QCoro::Task<std::optional<QString>> openBotSettings(QPointer<Navigator> navigator, BotSettingsRequest request,
                                                    BotSettingsServices services) {
    if (!navigator) co_return std::nullopt;
    services.navigator = navigator.data();
    std::optional<ActionLink> link;
    if (request.link) link = ActionLink::parse(*request.link);
    QCoro::Task<std::optional<QString>> showing =
        showBotSettings(navigator.data(), request.agentsOnly, std::move(request.chat), std::move(link), services);
    co_return co_await std::move(showing);
}

}  // namespace

TarvoApp::TarvoApp(const MessengerPresentation& presentation, SignInScreenFactory signIn, ChatScreenServices chat,
                   QWidget* parent)
    : QWidget(parent), m_presentation(presentation), m_signIn(std::move(signIn)), m_chat(std::move(chat)) {
    // Set before the bot settings below copy it from m_chat.
    m_chat.presentationTitle = presentation.title();
    auto* scope = new PresentationScope(presentation, this);
    m_navigator = new Navigator(scope);
    auto* scopeLayout = new QVBoxLayout(scope);
    scopeLayout->setContentsMargins(0, 0, 0, 0);
    scopeLayout->addWidget(m_navigator);
    addCommunityPages(m_chat.pages, m_navigator);
    BotSettingsServices settings;
    settings.host = m_chat.host;
    settings.presentationTitle = m_chat.presentationTitle;
    settings.openUrl = m_chat.openUrl;
    // The captured settings act as a template: each call copies them and adds the transport and
    // directory of its own chat. The directory goes in as a bare pointer, so it must live as long
    // as the page uses it.
    m_chat.pages.botSettings = [navigator = QPointer<Navigator>(m_navigator), settings](
                                   QWidget*, BotSettingsRequest request, std::shared_ptr<ApiTransport> transport,
                                   DirectoryController& directory) {
        BotSettingsServices services = settings;
        services.transport = std::move(transport);
        services.directory = &directory;
        return openBotSettings(navigator, std::move(request), std::move(services));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scope);

    connect(&l10n::language(), &l10n::Language::changed, this, &TarvoApp::applyLanguage);
    // The signal reports later changes only, so the first run is made by hand, before the sign-in
    // page is built, which then starts with the locale and theme in place.
    applyLanguage();
    // The true lets this first page restore a saved session; showSignIn() passes false, or signing
    // out could lead straight back in.
    m_navigator->resetTo(makeSignIn(SignInRequest{true, std::nullopt}));
}

TarvoApp::~TarvoApp() = default;

void TarvoApp::showSignIn(std::optional<QString> notice) {
    // Leaving the chat screen ends its account now, not when the page is deleted.
    if (auto* chat = qobject_cast<ChatScreen*>(m_navigator->current())) chat->controller().dispose();
    m_navigator->resetTo(makeSignIn(SignInRequest{false, std::move(notice)}));
}

void TarvoApp::showSignedIn(std::shared_ptr<SignedInAccount> account) {
    // Made inside the presentation scope: the screen finds the edition as it builds.
    auto* screen = new ChatScreen(std::move(account), m_chat, m_navigator->pageParent());
    QPointer<TarvoApp> self(this);
    connect(screen, &ChatScreen::ended, this, [self](const std::optional<QString>& notice) {
        if (self) self->showSignIn(notice);
    });
    // The screen is connected and in the navigator before start(), so an account that ends during
    // the start still finds its handler and a page to replace.
    m_navigator->replace(screen);
    screen->start();
}

// The callback holds a guarded pointer, so a sign-in that completes after this view is gone does
// nothing.
QWidget* TarvoApp::makeSignIn(SignInRequest request) {
    QPointer<TarvoApp> self(this);
    return m_signIn(
        std::move(request),
        [self](std::shared_ptr<SignedInAccount> account) {
            if (self) self->showSignedIn(std::move(account));
        },
        m_navigator->pageParent());
}

void TarvoApp::applyLanguage() {
    const QString code = l10n::language().code();
    setWindowTitle(m_presentation.title());
    // Reaches only QLocale objects default-constructed from here on; existing ones keep their
    // locale.
    QLocale::setDefault(QLocale(code));
    const Theme theme = l10n::localizedTheme(m_presentation.theme(), code);
    // The shipped fonts are registered only once a theme names one: loading
    // them costs start-up time that most languages never need back.
    if (!theme.textFontFamily.isEmpty() || !theme.primaryTextFontFamily.isEmpty()) registerApplicationFonts();
    // Applied last, when the families the theme names have been registered.
    applyTheme(theme);
}

}  // namespace tarvo
