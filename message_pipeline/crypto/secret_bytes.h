#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <string>

namespace tarvo {

// Key material, shared secrets and opened plaintext. Move-only; the buffer is
// zero-filled when it dies, so every failure path that unwinds wipes it too.
class SecretBytes {
public:
    SecretBytes() = default;
    // size zero bytes, to be filled through data().
    explicit SecretBytes(qsizetype size);
    // Copies bytes; the caller keeps its own copy (and its duty to wipe it).
    SecretBytes(const char* data, qsizetype size);
    // Takes the bytes over and zero-fills source when nobody else shares its buffer.
    explicit SecretBytes(QByteArray&& source);
    ~SecretBytes();

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return m_data.get(); }
    const unsigned char* data() const { return m_data.get(); }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QByteArrayView view() const;

    // A plain copy, for the few places that must hand the bytes to Qt (e.g. the
    // pipeline's output). The copy is no longer wiped by us.
    QByteArray toByteArray() const;

    // Zero-fills and releases the buffer.
    void clear();

    // Compares in time independent of the contents (the sizes are not secret).
    bool operator==(const SecretBytes& other) const;

private:
    std::unique_ptr<unsigned char[]> m_data;
    qsizetype m_size = 0;
};

// Zero-fills a QByteArray we own (no-op when it is shared or refers to raw data).
void wipe(QByteArray& bytes);
// Zero-fills the characters of a string (e.g. a secret member of parsed JSON).
void wipe(std::string& text);

}  // namespace tarvo
