/*
 * Turns a message event into the small text map a toast is built from. notificationPreview first
 * copies the two ids, then lets canPreview judge the content's form, and only then decodes the
 * body and passes it through cleanPreview. Each later stage can only add the preview, so an event
 * that stops early still yields a map with its ids.
 */
#include "tarvo_messenger/notifications/notification_preview.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/notifications/notification_keys.h"

namespace tarvo {

namespace {

namespace keys = notification_keys;

// Both ends are inclusive, so a single character is written as a range with equal ends.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Written out rather than taken from QChar or a regular expression class,
// whose notions of white space differ between libraries and versions.
constexpr CodeRange kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
};

// Controls, the soft hyphen, invisible format characters and the
// bidirectional marks and overrides, which could disguise a toast's text.
constexpr CodeRange kRemoved[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF},
};

// Counted without the ellipsis, so a shortened preview is 241 code points long.
constexpr qsizetype kMaxPreviewCodePoints = 240;
constexpr char32_t kEllipsis = 0x2026;

template <std::size_t N>
bool inTable(const CodeRange (&table)[N], char32_t c) {
    for (const CodeRange& range : table) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

// Blanks are made before characters are removed because tab and line breaks stand in both tables:
// "a\n\tb" becomes "a b", whereas removing first would give "ab".
std::u32string cleanPreview(const std::u32string& text) {
    std::u32string spaced;
    bool inRun = false;
    for (const char32_t c : text) {
        if (inTable(kWhiteSpace, c)) {
            if (!inRun) spaced.push_back(U' ');
            inRun = true;
        } else {
            spaced.push_back(c);
            inRun = false;
        }
    }
    std::u32string kept;
    for (const char32_t c : spaced) {
        if (!inTable(kRemoved, c)) kept.push_back(c);
    }
    // Trimming comes last, since a removed character can leave a blank at an end: U+200B followed
    // by " hi" is " hi" after the removal and "hi" here.
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && inTable(kWhiteSpace, kept[begin])) ++begin;
    while (end > begin && inTable(kWhiteSpace, kept[end - 1])) --end;
    return kept.substr(begin, end - begin);
}

QString textOf(const nlohmann::ordered_json& event, const char* key) {
    const auto found = event.find(key);
    if (found == event.end() || !found->is_string())
        throw TypeError(QStringLiteral("Expected text: ") + QString::fromLatin1(key));
    return fromStd(found->get<std::string>());
}

}  // namespace

bool canPreview(const nlohmann::ordered_json& event) {
    if (!event.is_object()) return false;
    const auto content = event.find(keys::kContent);
    if (content == event.end() || !content->is_object()) return false;
    const auto version = content->find(keys::kVersion);
    // Compared as a double, so both 1 and 1.0 pass, while the text "1" does not.
    if (version == content->end() || !version->is_number() || version->get<double>() != 1) return false;
    const auto transforms = content->find(keys::kTransforms);
    // A missing list counts as not previewable; only an array that is present and empty passes.
    if (transforms == content->end() || !transforms->is_array() || !transforms->empty()) return false;
    QString type;
    const auto contentType = content->find(keys::kContentType);
    if (contentType != content->end()) {
        if (!contentType->is_string()) throw TypeError("Expected text: content_type");
        type = fromStd(contentType->get<std::string>());
    }
    // Parameters and case are ignored: "Text/Plain; charset=utf-8" becomes "text/plain". A missing
    // content type leaves an empty string, which matches neither accepted type.
    type = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("text/plain") || type == QLatin1String("text/markdown");
}

TextMap notificationPreview(const nlohmann::ordered_json& event) {
    TextMap result{{QString::fromLatin1(keys::kEventId), textOf(event, keys::kId)},
                   {QString::fromLatin1(keys::kSenderId), textOf(event, keys::kSenderId)}};
    const auto metadataOnly = event.find(keys::kMetadataOnly);
    // A metadata-only event ends here with its ids, whatever its content says about type or
    // version.
    if (metadataOnly != event.end() && metadataOnly->is_boolean() && metadataOnly->get<bool>()) return result;
    if (!canPreview(event)) return result;
    try {
        const QString body = requireString(event.at(keys::kContent), keys::kBody);
        const QString text = decodeUtf8(fromBase64(body));
        // Converted to UCS-4 so that the limit counts code points and the cut cannot split a
        // surrogate pair.
        const QList<uint> ucs4 = text.toUcs4();
        std::u32string cleaned = cleanPreview(std::u32string(ucs4.begin(), ucs4.end()));
        // 240 code points stay as they are; 241 are cut to 240 and gain the ellipsis.
        if (cleaned.size() > kMaxPreviewCodePoints) {
            cleaned.resize(kMaxPreviewCodePoints);
            cleaned.push_back(kEllipsis);
        }
        // Text made up only of blanks and removed characters is empty by now, so neither preview
        // key is written.
        if (!cleaned.empty()) {
            result.insert(QString::fromLatin1(keys::kPreview),
                          QString::fromUcs4(cleaned.data(), static_cast<qsizetype>(cleaned.size())));
            result.insert(QString::fromLatin1(keys::kPreviewKind), QString::fromLatin1(keys::kPreviewKindPlain));
        }
    } catch (const Error&) {
        // An undecodable body loses only its preview; the toast still shows.
    } catch (const nlohmann::json::exception&) {
    }
    return result;
}

}  // namespace tarvo
