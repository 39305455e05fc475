#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "tarvo_messenger/chat/chat_screen_controller.h"
#include "tarvo_messenger/shell/sign_in_route.h"

namespace tarvo {

class MessengerPresentation;
class Navigator;

// The root view of the window: the presentation scope around the one
// navigator, whose first page is the sign-in screen; a signed-in account gets
// the chat screen, which ends back at the sign-in. Follows the language:
// the title, the localised theme and the locale change with it.
class TarvoApp : public QWidget {
    Q_OBJECT
public:
    // presentation and what chat names must outlive the view.
    TarvoApp(const MessengerPresentation& presentation, SignInScreenFactory signIn, ChatScreenServices chat,
             QWidget* parent = nullptr);
    ~TarvoApp() override;

    Navigator& navigator() const { return *m_navigator; }

    // A fresh sign-in screen in place of every page, showing notice (after
    // sign-out or an expired session) and not restoring a saved session.
    void showSignIn(std::optional<QString> notice);
    // The account's chat screen in place of the sign-in screen.
    void showSignedIn(std::shared_ptr<SignedInAccount> account);

private:
    QWidget* makeSignIn(SignInRequest request);
    void applyLanguage();

    const MessengerPresentation& m_presentation;
    SignInScreenFactory m_signIn;
    ChatScreenServices m_chat;
    Navigator* m_navigator = nullptr;
};

}  // namespace tarvo
