#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tarvo {

// The account the sign-in screen hands over: its saved session, client,
// transport and key controller, for the chat screen.
struct SignedInAccount;

using SignedInHandler = std::function<void(std::shared_ptr<SignedInAccount>)>;

// How the sign-in screen is to start.
struct SignInRequest {
    // Sign in again from a saved session without input.
    bool autoRestore = true;
    // Shown on the form, e.g. after sign-out or an expired session.
    std::optional<QString> notice;
};

// Makes a sign-in screen, a child of parent, that calls signedIn once an
// account is ready.
using SignInScreenFactory = std::function<QWidget*(SignInRequest request, SignedInHandler signedIn, QWidget* parent)>;

}  // namespace tarvo
