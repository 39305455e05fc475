#pragma once

#include <QString>
#include <optional>

namespace tarvo {

enum class ConnectMode { Login, Register, Token };

// The text fields of the form; the controller decides what Enter does in each.
enum class ConnectField { Server, Token, Identifier, Password, Confirmation };

// What the sign-in screen shows. Passwords and the token are not part of it:
// the controller keeps its own copies, and secretsCleared tells the view when
// to empty those fields.
struct ConnectState {
    // The restoring view instead of the form.
    bool restoring = false;
    // A request runs: every input is disabled.
    bool busy = true;
    // Localisation key of the error line.
    std::optional<QString> error;
    ConnectMode mode = ConnectMode::Login;
    // Registration kind: "username", "email" or "phone".
    QString loginKind = QStringLiteral("username");
    // Identifier whose registration awaits verification.
    std::optional<QString> pendingVerification;
    // Registration kinds the server offers besides the user name.
    bool offersEmail = false;
    bool offersPhone = false;
    bool remember = true;
    QString server;
    QString identifier;
    // Grows each time the token and password fields are emptied.
    int secretsCleared = 0;

    bool operator==(const ConnectState&) const = default;
};

}  // namespace tarvo
