/*
 * Accepts or refuses id texts by plain ASCII comparison of UTF-16 units, so letters and digits of
 * other scripts fail.
 */
#include "message_pipeline/encoding/identifiers.h"

namespace tarvo {

namespace {

bool isAsciiAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

}  // namespace

bool isValidIdentifier(const QString& id) {
    // The empty check comes first because at(0) needs a character. The length counts UTF-16 units,
    // which equals characters for accepted ids.
    if (id.isEmpty() || id.size() > 128 || !isAsciiAlnum(id.at(0).unicode())) return false;
    for (QChar ch : id) {
        const char16_t c = ch.unicode();
        if (!isAsciiAlnum(c) && c != u'_' && c != u'.' && c != u':' && c != u'-') return false;
    }
    return true;
}

bool isValidHexId(const QString& id) {
    if (id.size() != 32) return false;
    for (QChar ch : id) {
        const char16_t c = ch.unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

}  // namespace tarvo
