#include "tarvo_messenger/tarvo_app.h"

#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>

#include "tarvo_messenger/chat/chat_screen.h"
#include "tarvo_messenger/community/community_routes.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/application_fonts.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/shell/theme_style.h"

namespace tarvo {

TarvoApp::TarvoApp(const MessengerPresentation& presentation, SignInScreenFactory signIn, ChatScreenServices chat,
                   QWidget* parent)
    : QWidget(parent), m_presentation(presentation), m_signIn(std::move(signIn)), m_chat(std::move(chat)) {
    m_chat.presentationTitle = presentation.title();
    auto* scope = new PresentationScope(presentation, this);
    m_navigator = new Navigator(scope);
    auto* scopeLayout = new QVBoxLayout(scope);
    scopeLayout->setContentsMargins(0, 0, 0, 0);
    scopeLayout->addWidget(m_navigator);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scope);

    connect(&l10n::language(), &l10n::Language::changed, this, &TarvoApp::applyLanguage);
    applyLanguage();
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
    auto* screen = new ChatScreen(std::move(account), m_chat, m_navigator);
    QPointer<TarvoApp> self(this);
    connect(screen, &ChatScreen::ended, this, [self](const std::optional<QString>& notice) {
        if (self) self->showSignIn(notice);
    });
    connectCommunityPages(*screen, *m_navigator);
    m_navigator->replace(screen);
    screen->start();
}

QWidget* TarvoApp::makeSignIn(SignInRequest request) {
    QPointer<TarvoApp> self(this);
    return m_signIn(std::move(request), [self](std::shared_ptr<SignedInAccount> account) {
        if (self) self->showSignedIn(std::move(account));
    });
}

void TarvoApp::applyLanguage() {
    const QString code = l10n::language().code();
    setWindowTitle(m_presentation.title());
    QLocale::setDefault(QLocale(code));
    const Theme theme = l10n::localizedTheme(m_presentation.theme(), code);
    // The shipped fonts are registered only once a theme names one: loading
    // them costs start-up time that most languages never need back.
    if (!theme.textFontFamily.isEmpty() || !theme.primaryTextFontFamily.isEmpty()) registerApplicationFonts();
    applyTheme(theme);
}

}  // namespace tarvo
