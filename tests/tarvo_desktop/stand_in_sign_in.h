#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "tarvo_desktop/application.h"

namespace tarvo::test {

// Stands in for the sign-in screen in these tests: built the way the program
// builds it (environment, autoRestore, notice) and announcing signedIn.
struct StandInSignInEnvironment {
    SignInServices services;
};

class StandInSignInScreen : public QWidget {
    Q_OBJECT
public:
    StandInSignInScreen(StandInSignInEnvironment environment, bool autoRestore, std::optional<QString> notice,
                        QWidget* parent = nullptr)
        : QWidget(parent), environment(std::move(environment)), autoRestore(autoRestore), notice(std::move(notice)) {
        setObjectName(QStringLiteral("signInScreen"));
    }

    StandInSignInEnvironment environment;
    bool autoRestore;
    std::optional<QString> notice;

Q_SIGNALS:
    void signedIn(std::shared_ptr<SignedInAccount> account);
};

inline SignInScreenFactory standInSignIn(const SignInServices& services) {
    return [environment = StandInSignInEnvironment{services}](SignInRequest request, SignedInHandler signedIn,
                                                              QWidget* parent) -> QWidget* {
        auto* screen = new StandInSignInScreen(environment, request.autoRestore, request.notice, parent);
        QObject::connect(screen, &StandInSignInScreen::signedIn, screen, std::move(signedIn));
        return screen;
    };
}

// An account handle for identity checks only: the account type belongs to the
// sign-in screen, so the handle points at an int it never reads.
inline std::shared_ptr<SignedInAccount> accountHandle() {
    auto owner = std::make_shared<int>(7);
    return std::shared_ptr<SignedInAccount>(owner, reinterpret_cast<SignedInAccount*>(owner.get()));
}

}  // namespace tarvo::test
