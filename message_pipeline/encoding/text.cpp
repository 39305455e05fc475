/*
 * Measures, checks, decodes and trims text at the border between UTF-8 bytes and UTF-16 strings.
 * decodeUtf8 runs isValidUtf8 first and decodes only bytes that passed, so malformed input ends in
 * an exception. trimWhiteSpace asks isTrimmedSpace about one unit at a time from each end. The
 * functions share no state.
 */
#include "message_pipeline/encoding/text.h"

#include <QStringDecoder>

#include "message_pipeline/errors.h"

namespace tarvo {

qsizetype utf16Length(const QString& text) {
    return text.size();
}

qsizetype codePointCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A valid pair is two units but one code point, so its second half is skipped.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
        ++count;
    }
    return count;
}

bool isValidUtf8(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t codePoint = 0;
        char32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;  // continuation byte or 0xF8..0xFF as lead
        }
        // As many bytes as extra says must follow the lead, so a three-byte form with only 2 bytes
        // left (2 <= 2) is refused before data is read past the end.
        if (size - i <= extra) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = data[i + k];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // minimum refuses overlong forms: C0 AF decodes to 2F, below 80 hex.
        if (codePoint < minimum || codePoint > 0x10FFFF) return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        i += extra + 1;
    }
    return true;
}

QString decodeUtf8(const QByteArray& bytes) {
    // Must come before decoding, since the decoder would replace malformed bytes with U+FFFD
    // rather than throw.
    if (!isValidUtf8(bytes)) throw FormatError("Invalid UTF-8");
    // QString::fromUtf8 would drop a leading byte order mark; the text keeps it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QByteArray utf8Bytes(const QString& text) {
    return text.toUtf8();
}

bool isTrimmedSpace(char32_t c) {
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
           c == 0xFEFF;
}

QString trimWhiteSpace(const QString& text) {
    // Every trimmed character is in the Basic Multilingual Plane, so checking
    // single code units is exact: a surrogate is never white space.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin).unicode())) ++begin;
    while (end > begin && isTrimmedSpace(text.at(end - 1).unicode())) --end;
    // Text made up only of white space gives begin equal to end and so an empty result.
    return text.sliced(begin, end - begin);
}

}  // namespace tarvo
