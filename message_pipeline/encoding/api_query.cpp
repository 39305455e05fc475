/*
 * Builds the query part of a request path, encoding names and values but leaving the path itself
 * as given.
 */
#include "message_pipeline/encoding/api_query.h"

#include <QUrl>

namespace tarvo {

QString encodeQueryComponent(const QString& text) {
    // toPercentEncoding keeps exactly the unreserved set (letters, digits, "-._~").
    QByteArray encoded = QUrl::toPercentEncoding(text);
    // A literal plus is already "%2B" by now, so "a+b c" becomes "a%2Bb+c" and stays unambiguous.
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

QString apiPathWithQuery(const QString& path, const std::vector<QueryItem>& items) {
    QString result = path;
    bool first = true;
    for (const auto& [name, value] : items) {
        result += first ? QLatin1Char('?') : QLatin1Char('&');
        result += encodeQueryComponent(name) + QLatin1Char('=') + encodeQueryComponent(value);
        first = false;
    }
    return result;
}

}  // namespace tarvo
