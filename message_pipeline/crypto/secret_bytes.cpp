/*
 * Keeps secrets in a heap buffer with a single owner and overwrites them before the memory is
 * released. Constructors copy bytes in, moves hand the buffer on, and the destructor and move
 * assignment both go through clear. A zero size goes with a null pointer, and the methods keep the
 * two in step.
 */
#include "message_pipeline/crypto/secret_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace tarvo {

SecretBytes::SecretBytes(qsizetype size) {
    if (size <= 0) return;
    m_data = std::make_unique<unsigned char[]>(static_cast<size_t>(size));  // value-initialised: zeros
    m_size = size;
}

// The copy tests m_size, not the argument, so a negative size ends as an empty object and copies
// nothing.
SecretBytes::SecretBytes(const char* data, qsizetype size) : SecretBytes(size) {
    if (m_size > 0) std::memcpy(m_data.get(), data, static_cast<size_t>(m_size));
}

SecretBytes::SecretBytes(QByteArray&& source) : SecretBytes(source.constData(), source.size()) {
    wipe(source);
    source = QByteArray();
}

SecretBytes::~SecretBytes() {
    clear();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old secret is wiped before its buffer is replaced; without the self check this would
        // destroy the value being assigned.
        clear();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

QByteArrayView SecretBytes::view() const {
    return QByteArrayView(reinterpret_cast<const char*>(m_data.get()), m_size);
}

QByteArray SecretBytes::toByteArray() const {
    return QByteArray(reinterpret_cast<const char*>(m_data.get()), m_size);
}

void SecretBytes::clear() {
    // Must precede the two resets, which drop the address and length it needs. A plain memset
    // before a release could be optimised away.
    if (m_data) OPENSSL_cleanse(m_data.get(), static_cast<size_t>(m_size));
    m_data.reset();
    m_size = 0;
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    if (m_size != other.m_size) return false;
    if (m_size == 0) return true;
    return CRYPTO_memcmp(m_data.get(), other.m_data.get(), static_cast<size_t>(m_size)) == 0;
}

void wipe(QByteArray& bytes) {
    // data() on a shared array would detach and wipe only the fresh copy.
    if (bytes.isEmpty() || !bytes.isDetached()) return;
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

}  // namespace tarvo
