#pragma once

#include <QString>

namespace tarvo {

// Our own copy of a typed password or key text, overwritten when it goes (on
// failure paths too). Holders we hand text() to share the buffer only while
// they run; once they let go, the copy is ours alone again and can be wiped.
class SecretText {
public:
    explicit SecretText(const QString& text);
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// Overwrites the characters of text when no one else shares its buffer, then
// empties it.
void wipeText(QString& text);

}  // namespace tarvo
