/*
 * Checks JSON text with one forward-moving position and no value tree. The caller enters an object
 * or array, calls nextMember or nextItem until it returns false, and consumes the value after each
 * true result with skipValue, readString or another enter call; finish comes last. A stack of
 * levels records the closing character each container needs and whether a comma is due. skipValue
 * instead checks a whole nested value in one go with a local stack of its own. A failed check
 * throws, and the position is not rewound.
 */
#include "message_pipeline/encoding/json_scanner.h"

#include <algorithm>
#include <charconv>

#include "message_pipeline/errors.h"

namespace tarvo {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lead byte's high bits give the length and each later byte carries six bits: U+20AC becomes
// E2 82 AC. Surrogates are not checked here; scanString has combined or refused them before the
// call.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(char(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(char(0xC0 | (codePoint >> 6)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(char(0xE0 | (codePoint >> 12)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (codePoint >> 18)));
        out.push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(char(0x80 | (codePoint & 0x3F)));
    }
}

// Length of the strict UTF-8 sequence at data[0..size), 0 when there is none
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8SequenceLength(const unsigned char* data, std::size_t size) {
    // Reads data[0] at once, so size must be at least 1. The lead bytes C0 and C1 are left out
    // below because they could only start overlong forms.
    const unsigned char lead = data[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range shrinks for four leads: E0 and F0 would otherwise allow overlong
        // forms, ED surrogates from U+D800, and F4 values above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (size < length) return 0;
    if (data[1] < low || data[1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (data[k] < 0x80 || data[k] > 0xBF) return 0;
    }
    return length;
}

// True when the number (valid JSON) is beyond the largest finite double.
bool overflowsDouble(std::string_view number) {
    // For 12e400 from_chars reports out of range, power becomes 2 and exponent 400, so the sum 402
    // means too large. For 0.001e-400 power is -2, the sum is -402, and the number counts as too
    // small, which is no overflow.
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec != std::errc::result_out_of_range) return false;
    // Out of range is too large or too small. Both happen only hundreds of
    // powers of ten away from 1, so the power of the first significant digit
    // plus the exponent tells which.
    long long power = 0;
    bool seen = false;
    bool fraction = false;
    std::size_t i = number[0] == '-' ? 1 : 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (!seen && c != '0') seen = true;
        if (!fraction && seen) ++power;  // digits from the first significant one to the point
        if (fraction && !seen) --power;  // zeros between the point and it
    }
    long long exponent = 0;
    if (i < number.size()) {
        std::size_t k = i + 1;
        const bool negative = number[k] == '-';
        if (number[k] == '+' || number[k] == '-') ++k;
        // The cap keeps a very long exponent from overflowing: the sum before the cap never goes
        // past 10000009.
        for (; k < number.size(); ++k) exponent = std::min<long long>(exponent * 10 + (number[k] - '0'), 1000000);
        if (negative) exponent = -exponent;
    }
    return power + exponent > 0;
}

}  // namespace

JsonScanner::JsonScanner(std::string_view text) : m_text(text) {
    // The JSON library skips a leading UTF-8 byte order mark; so does this.
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
}

void JsonScanner::fail() {
    throw FormatError("Invalid JSON");
}

void JsonScanner::skipSpace() {
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++m_pos;
    }
}

void JsonScanner::expect(char c) {
    if (m_pos >= m_text.size() || m_text[m_pos] != c) fail();
    ++m_pos;
}

char JsonScanner::peek() {
    skipSpace();
    return current();
}

void JsonScanner::enter(char open, char close) {
    skipSpace();
    expect(open);
    m_levels.push_back({close, true});
}

void JsonScanner::enterObject() {
    enter('{', '}');
}

void JsonScanner::enterArray() {
    enter('[', ']');
}

bool JsonScanner::next(char close) {
    // Catches a nextMember call inside an array, a nextItem call inside an object, and either one
    // with no container open.
    if (m_levels.empty() || m_levels.back().close != close) fail();
    skipSpace();
    // The closing character is tested before the comma, which handles empty containers. A trailing
    // comma is refused later: in [1,] the comma is passed here, and the value scan then meets the
    // bracket.
    if (current() == close) {
        ++m_pos;
        m_levels.pop_back();
        return false;
    }
    if (m_levels.back().first) {
        m_levels.back().first = false;
    } else {
        expect(',');
    }
    return true;
}

bool JsonScanner::nextMember(std::string& key) {
    const bool more = next('}');
    if (more) {
        key.clear();
        scanKeyAndColon(&key);
    }
    return more;
}

bool JsonScanner::nextItem() {
    return next(']');
}

void JsonScanner::scanKeyAndColon(std::string* key) {
    skipSpace();
    if (current() != '"') fail();
    scanString(key);
    skipSpace();
    expect(':');
}

// Needs m_pos on an opening quote, which it steps over unchecked. Plain ASCII is copied in runs; a
// run ends at the closing quote, an escape, a control character or a byte of a UTF-8 sequence,
// each handled below.
void JsonScanner::scanString(std::string* out) {
    const auto* data = reinterpret_cast<const unsigned char*>(m_text.data());
    const std::size_t size = m_text.size();
    ++m_pos;  // the opening quote
    for (;;) {
        const std::size_t run = m_pos;
        while (m_pos < size) {
            const unsigned char b = data[m_pos];
            if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
            ++m_pos;
        }
        if (out) out->append(m_text.data() + run, m_pos - run);
        if (m_pos >= size) fail();
        const unsigned char b = data[m_pos];
        if (b == '"') {
            ++m_pos;
            return;
        }
        if (b < 0x20) fail();  // control characters, NUL among them, only as escapes
        if (b >= 0x80) {
            const std::size_t length = utf8SequenceLength(data + m_pos, size - m_pos);
            if (length == 0) fail();
            if (out) out->append(m_text.data() + m_pos, length);
            m_pos += length;
            continue;
        }
        // A backslash.
        if (m_pos + 1 >= size) fail();
        const char escape = m_text[m_pos + 1];
        m_pos += 2;
        // Stays 0 only for the u escape, since no short escape stands for NUL. That sends the u
        // escape on to the hex reading.
        char plain = 0;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                plain = escape;
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u':
                break;
            default:
                fail();
        }
        if (plain) {
            if (out) out->push_back(plain);
            continue;
        }
        const auto readHex4 = [&] {
            if (size - m_pos < 4) fail();
            char32_t unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int digit = hexValue(m_text[m_pos + std::size_t(k)]);
                if (digit < 0) fail();
                unit = unit * 16 + char32_t(digit);
            }
            m_pos += 4;
            return unit;
        };
        char32_t codePoint = readHex4();
        if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) fail();  // a low surrogate first
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low one.
            if (size - m_pos < 2 || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u') fail();
            m_pos += 2;
            const char32_t low = readHex4();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            // Each half carries ten bits. D83D and DE00 give 10000 + F400 + 200 = 1F600, all in
            // hex.
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) appendUtf8(*out, codePoint);
    }
}

void JsonScanner::scanNumber() {
    const std::size_t start = m_pos;
    bool exponent = false;
    // At the end of the text current() gives 0, which matches no digit or sign, so the steps below
    // fail or stop without bounds checks of their own.
    if (current() == '-') ++m_pos;
    if (current() == '0') {
        // A leading zero stands alone: 01 stops after the 0, and the left-over 1 fails where a
        // comma, a closing character or the end is expected.
        ++m_pos;
    } else if (current() >= '1' && current() <= '9') {
        while (isDigit(current())) ++m_pos;
    } else {
        fail();
    }
    if (current() == '.') {
        ++m_pos;
        if (!isDigit(current())) fail();
        while (isDigit(current())) ++m_pos;
    }
    if (current() == 'e' || current() == 'E') {
        exponent = true;
        ++m_pos;
        if (current() == '+' || current() == '-') ++m_pos;
        if (!isDigit(current())) fail();
        while (isDigit(current())) ++m_pos;
    }
    // The JSON library refuses a number too large for a double; only an
    // exponent or more than 308 digits can make one.
    const std::string_view number = m_text.substr(start, m_pos - start);
    // 308 digits without an exponent stay below 1e308, under the largest double of about 1.8e308,
    // so the costlier test can be left out.
    if ((exponent || number.size() > 308) && overflowsDouble(number)) fail();
}

void JsonScanner::scanLiteral(std::string_view literal) {
    if (m_text.substr(m_pos, literal.size()) != literal) fail();
    m_pos += literal.size();
}

// The span starts after leading white space and ends right after the value. For {"a":[1,2]} the
// stack grows to } and ], the comma after 1 leads to another value, and the two closing characters
// empty the stack, which ends the scan.
std::string_view JsonScanner::skipValue() {
    skipSpace();
    const std::size_t start = m_pos;
    // Closing characters of the containers open inside this value; a stack
    // instead of recursion, so deep nesting cannot exhaust the call stack.
    std::vector<char> open;
    for (;;) {
        // A value starts here.
        skipSpace();
        switch (current()) {
            case '{':
            case '[': {
                const char close = current() == '{' ? '}' : ']';
                ++m_pos;
                skipSpace();
                // An empty container is already a finished value and is never pushed, so control
                // goes on to the after-value loop.
                if (current() == close) {
                    ++m_pos;
                    break;
                }
                open.push_back(close);
                if (close == '}') scanKeyAndColon(nullptr);
                continue;
            }
            case '"':
                scanString(nullptr);
                break;
            case 't':
                scanLiteral("true");
                break;
            case 'f':
                scanLiteral("false");
                break;
            case 'n':
                scanLiteral("null");
                break;
            default:
                // Anything unknown, including the end of the text and a bracket after a trailing
                // comma, fails in here.
                scanNumber();
                break;
        }
        // After a value: close what ends here, or go on to the next value.
        for (;;) {
            if (open.empty()) return m_text.substr(start, m_pos - start);
            skipSpace();
            const char c = current();
            if (c == ',') {
                ++m_pos;
                if (open.back() == '}') scanKeyAndColon(nullptr);
                break;
            }
            if (c != open.back()) fail();  // also the end of the text
            ++m_pos;
            open.pop_back();
        }
    }
}

void JsonScanner::readString(std::string& out) {
    skipSpace();
    if (current() != '"') fail();
    // scanString appends, so old content must go first. After a failure out may hold the part read
    // so far.
    out.clear();
    scanString(&out);
}

void JsonScanner::finish() {
    skipSpace();
    // Open levels also fail, so each container entered must be read until its next call returns
    // false.
    if (!m_levels.empty() || m_pos != m_text.size()) fail();
}

}  // namespace tarvo
