#include "tarvo_messenger/keys/secret_text.h"

namespace tarvo {

// A copy made from the characters, never an implicitly shared one, so that
// wiping it later does not depend on who else holds the caller's text.
SecretText::SecretText(const QString& text) : m_text(text.constData(), text.size()) {}

SecretText::~SecretText() {
    wipeText(m_text);
}

void wipeText(QString& text) {
    if (!text.isEmpty() && text.isDetached()) text.fill(QChar(u'\0'));
    text.clear();
}

}  // namespace tarvo
