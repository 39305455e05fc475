#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Walks one JSON text (RFC 8259, strict UTF-8 as isValidUtf8 accepts it)
// and checks every byte it passes, without building values: the caller steps
// into the outer objects and arrays and takes the inner values as spans of
// text, each of which the JSON library then parses without failing. A NUL
// byte is an error like any other, never the end of the text. Accepts exactly
// what parseJson accepts; every failure throws FormatError("Invalid JSON").
// The text must outlive the scanner and the spans it hands out.
class JsonScanner {
public:
    explicit JsonScanner(std::string_view text);

    // The first character of the next value, after white space; 0 at the end.
    char peek();

    // Steps into the object or array that comes next.
    void enterObject();
    void enterArray();
    // The next member of the object entered last: its key (unescaped) into
    // key; false (and the object left) at its closing brace.
    bool nextMember(std::string& key);
    // True before each item of the array entered last; false (and the array
    // left) at its closing bracket.
    bool nextItem();

    // Checks the next value whole and returns its text.
    std::string_view skipValue();
    // Reads the next value, which peek() showed to be a string, unescaped into out.
    void readString(std::string& out);

    // Only white space may follow the outermost value.
    void finish();

    std::size_t position() const { return m_pos; }

private:
    [[noreturn]] static void fail();
    void skipSpace();
    void expect(char c);
    char current() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    // Checks a string from its opening quote; appends its unescaped value to
    // out when out is given.
    void scanString(std::string* out);
    void scanKeyAndColon(std::string* key);
    void scanNumber();
    void scanLiteral(std::string_view literal);
    void enter(char open, char close);
    // Before the next member or item of the innermost level: false (and the
    // level left) at its end.
    bool next(char close);

    std::string_view m_text;
    std::size_t m_pos = 0;
    struct Level {
        char close;  // '}' or ']'
        bool first;  // no member or item read yet
    };
    std::vector<Level> m_levels;
};

}  // namespace tarvo
