#pragma once

#include <QWidget>
#include <memory>

#include "tarvo_messenger/shell/sign_in_route.h"

class QLabel;

namespace tarvo {

// Holds the signed-in account until the chat screen takes its place.
class SignedInPage : public QWidget {
    Q_OBJECT
public:
    explicit SignedInPage(std::shared_ptr<SignedInAccount> account, QWidget* parent = nullptr);
    ~SignedInPage() override;

    const std::shared_ptr<SignedInAccount>& account() const { return m_account; }

private:
    void render();

    std::shared_ptr<SignedInAccount> m_account;
    QLabel* m_text = nullptr;
};

}  // namespace tarvo
