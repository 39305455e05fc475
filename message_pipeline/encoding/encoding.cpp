/*
 * Converts between bytes and strict hex, Base64 or base64url text. The QString functions let Qt
 * decode and then compare the re-encoded text with the input. The raw-buffer functions further
 * down use a lookup table and bit checks to enforce the same canonical form without a second
 * encoding. Their callers size the output with the matching size function first, because the
 * writers do not check its capacity.
 */
#include "message_pipeline/encoding/encoding.h"

#include "message_pipeline/errors.h"

namespace tarvo {

QString toHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

QByteArray fromHex(const QString& text) {
    if (text.size() % 2 != 0) throw FormatError("Invalid hex");
    // QByteArray::fromHex skips invalid characters instead of failing, so this loop is what makes
    // the decoder strict.
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!ok) throw FormatError("Invalid hex");
    }
    return QByteArray::fromHex(text.toLatin1());
}

QString toBase64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

namespace {

// Decodes and re-encodes: anything but the canonical text of its bytes is refused,
// which rules out stray characters, wrong padding and non-zero trailing bits.
QByteArray decodeCanonical(const QString& text, QByteArray::Base64Options options) {
    for (QChar c : text) {
        if (c.unicode() > 0x7f) throw FormatError("Invalid Base64");
    }
    const QByteArray latin = text.toLatin1();
    auto result = QByteArray::fromBase64Encoding(latin, options | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) throw FormatError("Invalid Base64");
    // Catches unused bits that are not zero: the base64url text "AB" yields the byte 00, which
    // encodes back to "AA".
    if (result.decoded.toBase64(options) != latin) throw FormatError("Invalid Base64");
    return result.decoded;
}

}  // namespace

QByteArray fromBase64(const QString& text) {
    return decodeCanonical(text, QByteArray::Base64Encoding);
}

QString toBase64Url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray fromBase64Url(const QString& text) {
    return decodeCanonical(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for alphabet characters, 0xff for everything else ('=' included).
struct Base64Table {
    unsigned char values[256];
    constexpr Base64Table() : values() {
        // 0xff has bit 7 set and the values 0 to 63 do not, so the decoder can OR several lookups
        // and test 0x80 once.
        for (unsigned char& v : values) v = 0xff;
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr Base64Table kBase64Table;

[[noreturn]] void invalidBase64() {
    throw FormatError("Invalid Base64");
}

}  // namespace

qsizetype base64EncodedSize(qsizetype byteCount) {
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    return (byteCount + 2) / 3 * 4;
}

// out must have room for base64EncodedSize(bytes.size()) characters; no terminating zero is
// written.
void encodeBase64To(QByteArrayView bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype whole = bytes.size() / 3 * 3;
    qsizetype i = 0;
    for (; i < whole; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = kBase64Alphabet[(v >> 6) & 63];
        *out++ = kBase64Alphabet[v & 63];
    }
    const qsizetype rest = bytes.size() - whole;
    if (rest == 0) return;
    // The missing bytes count as zero bits. The single byte 0x4d gives v = 0x4d0000, whose first
    // two sextets are 19 and 16, hence "TQ==".
    const unsigned v = (unsigned(in[i]) << 16) | (rest == 2 ? unsigned(in[i + 1]) << 8 : 0u);
    *out++ = kBase64Alphabet[(v >> 18) & 63];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *out = '=';
}

// Looks only at the length and the last two characters; decodeBase64To checks the rest.
qsizetype base64DecodedSize(QByteArrayView text) {
    const qsizetype n = text.size();
    if (n % 4 != 0) invalidBase64();
    if (n == 0) return 0;
    qsizetype padding = 0;
    // n is at least 4 here, so n - 2 is a valid index. "TWE=" gives 3 - 1 = 2 bytes.
    if (text[n - 1] == '=') padding = text[n - 2] == '=' ? 2 : 1;
    return n / 4 * 3 - padding;
}

// out must hold base64DecodedSize(text) bytes. On a throw, groups decoded earlier have already
// been written there.
void decodeBase64To(QByteArrayView text, char* out) {
    const qsizetype size = base64DecodedSize(text);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* table = kBase64Table.values;
    const qsizetype quads = text.size() / 4;
    // One or two padding characters leave a size that is not a multiple of three, so the last quad
    // is then held back for separate handling.
    const qsizetype fullQuads = size % 3 == 0 ? quads : quads - 1;
    for (qsizetype q = 0; q < fullQuads; ++q, in += 4) {
        const unsigned a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
        // '=' also maps to 0xff, so padding inside a full quad is refused here.
        if ((a | b | c | d) & 0x80) invalidBase64();
        const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<char>(v >> 16);
        *out++ = static_cast<char>(v >> 8);
        *out++ = static_cast<char>(v);
    }
    if (fullQuads == quads) return;
    // The padded last quad: "xx==" carries one byte, "xxx=" two; the unused
    // low bits must be zero in the canonical form.
    const bool one = size % 3 == 1;
    const unsigned a = table[in[0]], b = table[in[1]], c = one ? 0 : table[in[2]];
    if ((a | b | c) & 0x80) invalidBase64();
    // Example: in "TR==" the R is 17, whose low four bits are 1, so it is refused; "TQ==" has 16
    // there and passes.
    if (one ? (b & 0x0f) != 0 : (c & 0x03) != 0) invalidBase64();
    const unsigned v = (a << 18) | (b << 12) | (c << 6);
    *out++ = static_cast<char>(v >> 16);
    if (!one) *out = static_cast<char>(v >> 8);
}

}  // namespace tarvo
