// Strict Base64, Base64url, hex and UTF-8 readers: canonical input or FormatError.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "message_pipeline/dh/dh_key_text.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace {

using namespace tarvo;

// Latin-1 maps each byte to one character, so nothing is lost before the text reader sees it.
void base64(const QByteArray& bytes) {
    const QString text = QString::fromLatin1(bytes);
    try {
        const QByteArray decoded = fromBase64(text);
        // Only the canonical form is accepted, so encoding gives it back.
        if (toBase64(decoded) != text) std::abort();
        // The extra byte keeps the buffer non-empty when the decoded size is 0.
        std::vector<char> out(std::size_t(base64DecodedSize(bytes)) + 1);
        decodeBase64To(bytes, out.data());
        if (QByteArray(out.data(), decoded.size()) != decoded) std::abort();
    } catch (const FormatError&) {
        // When fromBase64 has refused the text, the buffer reader must throw too. Abort is not an
        // exception, so the handler below cannot swallow it.
        try {
            std::vector<char> out(std::size_t(base64DecodedSize(bytes)) + 1);
            decodeBase64To(bytes, out.data());
            std::abort();  // the buffer reader accepted what the text reader refused
        } catch (const FormatError&) {
        }
    }
}

void base64Url(const QByteArray& bytes) {
    const QString text = QString::fromLatin1(bytes);
    try {
        if (toBase64Url(fromBase64Url(text)) != text) std::abort();
    } catch (const FormatError&) {
    }
}

void hex(const QByteArray& bytes) {
    const QString text = QString::fromLatin1(bytes);
    try {
        fromHex(text);
    } catch (const FormatError&) {
    }
    try {
        // The expected length rounds down: 3 digits ask for 1 byte, which encodes back to 2
        // digits, so accepting an odd length would abort.
        const QByteArray parsed = parseHex(text, text.size() / 2);
        if (hexBytes(parsed) != text) std::abort();
    } catch (const FormatError&) {
    }
}

// The decoder and the validity check must agree both ways. Encoding again also catches a decoder
// that quietly puts in replacement characters.
void utf8(const QByteArray& bytes) {
    try {
        const QString text = decodeUtf8(bytes);
        if (!isValidUtf8(bytes) || text.toUtf8() != bytes) std::abort();
    } catch (const FormatError&) {
        if (isValidUtf8(bytes)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = tarvo::fuzz::bytesOf(data, size);
    base64(bytes);
    base64Url(bytes);
    hex(bytes);
    utf8(bytes);
    return 0;
}
