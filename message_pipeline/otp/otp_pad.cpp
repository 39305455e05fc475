#include "message_pipeline/otp/otp_pad.h"

#include <QUrl>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "message_pipeline/otp/otp_keys.h"
#include "message_pipeline/pipeline/message_types.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = otp_keys;

struct OtpPad::Data {
    // The pad object as read, with "material" emptied: the material lives
    // decoded below and is written back as Base64 only for the vault.
    ordered_json json;
    SecretBytes material;
    QString id;
    qint64 rows = 0;
    QStringList users;
    QString server;
    QString fingerprint;
};

namespace {

// Bytes of the material per row number: one row in each direction.
constexpr qsizetype kMaterialPerRow = 2 * OtpPad::kRowBytes;

// Zero-fills the decoder's copy of the material, if it made one, whichever
// way parsing ends.
class JsonMaterialWipe {
public:
    explicit JsonMaterialWipe(ordered_json& json) : m_json(json) {}
    ~JsonMaterialWipe() {
        const auto it = m_json.find(keys::kMaterial);
        if (it == m_json.end() || !it->is_string()) return;
        auto& text = it->get_ref<std::string&>();
        volatile char* p = text.data();
        for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
        text = std::string();
    }

private:
    ordered_json& m_json;
};

// UTF-16 code units of UTF-8 bytes: one per sequence, two for four-byte ones.
qsizetype utf16LengthOfUtf8(QByteArrayView utf8) {
    qsizetype units = 0;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xc0) != 0x80) ++units;
        if (b >= 0xf0) ++units;
    }
    return units;
}

// Where the material's characters sit in the file text (between its quotes).
struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
};

// A small scanner over the top level of the pad object. It finds the one
// "material" string so that the JSON decoder sees the file without it: the
// decoder would otherwise copy those tens of megabytes several times over.
// Whenever the text is anything but plain, it gives up and the whole text goes
// to the decoder, which then reports the fault exactly as it would anyway.
class MaterialFinder {
public:
    explicit MaterialFinder(QByteArrayView text) : m_text(text) {}

    std::optional<Span> find() {
        std::optional<Span> found;
        skipSpace();
        if (!take('{')) return std::nullopt;
        skipSpace();
        if (peek() == '}') return std::nullopt;
        for (;;) {
            skipSpace();
            const auto key = string();
            if (!key || key->escaped) return std::nullopt;  // an escaped key might spell "material"
            skipSpace();
            if (!take(':')) return std::nullopt;
            skipSpace();
            const bool isMaterial = m_text.sliced(key->span.begin, key->span.end - key->span.begin) == keys::kMaterial;
            if (isMaterial) {
                const auto value = string();
                if (found || !value || value->escaped || !value->plain) return std::nullopt;
                found = value->span;
            } else if (!skipValue()) {
                return std::nullopt;
            }
            skipSpace();
            if (take(',')) continue;
            if (!take('}')) return std::nullopt;
            break;
        }
        skipSpace();
        if (m_pos != m_text.size()) return std::nullopt;
        return found;
    }

private:
    struct ScannedString {
        Span span;
        bool escaped = false;
        bool plain = true;  // printable ASCII only, so valid as it stands
    };

    int peek() const { return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1; }

    bool take(char c) {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }

    void skipSpace() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++m_pos;
        }
    }

    std::optional<ScannedString> string() {
        if (!take('"')) return std::nullopt;
        ScannedString result;
        result.span.begin = m_pos;
        const auto* data = reinterpret_cast<const unsigned char*>(m_text.data());
        const qsizetype size = m_text.size();
        for (qsizetype i = m_pos; i < size; ++i) {
            const unsigned char c = data[i];
            if (c == '"') {
                result.span.end = i;
                m_pos = i + 1;
                return result;
            }
            if (c == '\\') {
                result.escaped = true;
                ++i;
            } else if (c < 0x20 || c > 0x7e) {
                result.plain = false;
            }
        }
        return std::nullopt;
    }

    // Skips a value other than a string at the top level: up to the ',' or
    // '}' that ends it, strings inside nested values included.
    bool skipValue() {
        int depth = 0;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '"') {
                if (!string()) return false;
                continue;
            }
            if (depth == 0 && (c == ',' || c == '}')) return true;
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth < 0) return false;
            }
            ++m_pos;
        }
        return false;
    }

    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

ordered_json decodeJson(QByteArrayView text) {
    // A view, not a copy: the text may be the whole pad file.
    return parseJson(QByteArray::fromRawData(text.data(), text.size()));
}

QString textOf(const ordered_json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// A required text entry; TypeError when it is missing or not a string.
QString requireText(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw TypeError(QStringLiteral("Expected a string: %1").arg(QLatin1StringView(key)));
    return textOf(*it);
}

QStringList requireTextList(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        throw TypeError(QStringLiteral("Expected a list of strings: %1").arg(QLatin1StringView(key)));
    QStringList result;
    for (const auto& entry : *it) {
        if (!entry.is_string())
            throw TypeError(QStringLiteral("Expected a list of strings: %1").arg(QLatin1StringView(key)));
        result.append(textOf(entry));
    }
    return result;
}

// The origin as a URL library renders it: scheme, lower-case host and the
// port only when it is not the scheme's default.
QString originOf(const QUrl& url) {
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(u':')) host = u'[' + host + u']';
    QString origin = url.scheme() + QStringLiteral("://") + host;
    if (url.port() != -1 && url.port() != 443) origin += u':' + QString::number(url.port());
    return origin;
}

bool padLooksValid(const ordered_json& object, const QString& padId, const QStringList& users, const QString& server,
                   const QUrl& url) {
    if (object.size() != 7) return false;
    const auto& format = object.find(keys::kFormat);
    if (format == object.end() || *format != keys::kFormatValue) return false;
    if (!isValidHexId(padId)) return false;
    const auto rows = object.find(keys::kRows);
    if (rows == object.end() || !rows->is_number_integer()) return false;
    const bool rowsInRange = rows->is_number_unsigned()
                                 ? rows->get<std::uint64_t>() >= 1 && rows->get<std::uint64_t>() <= OtpPad::kMaxRows
                                 : rows->get<std::int64_t>() >= 1 && rows->get<std::int64_t>() <= OtpPad::kMaxRows;
    if (!rowsInRange) return false;
    const auto rowBytes = object.find(keys::kRowBytes);
    if (rowBytes == object.end() || !rowBytes->is_number_integer() ||
        rowBytes->get<std::int64_t>() != OtpPad::kRowBytes) {
        return false;
    }
    if (users.size() != 2 || !(users[0] < users[1])) return false;
    for (const QString& user : users) {
        if (!isValidIdentifier(user)) return false;
    }
    if (url.scheme() != QLatin1StringView("https") || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    return originOf(url) == server;
}

}  // namespace

OtpPad::OtpPad(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

OtpPad OtpPad::parse(SecretBytes fileText) {
    const QByteArrayView text = fileText.view();
    if (text.size() > kMaxFileLength && utf16LengthOfUtf8(text) > kMaxFileLength) throw FormatError("Pad too large");

    auto data = std::make_shared<Data>();
    const JsonMaterialWipe wipe(data->json);
    const std::optional<Span> material = MaterialFinder(text).find();
    if (material) {
        std::string rest;
        rest.reserve(static_cast<size_t>(text.size() - (material->end - material->begin)));
        rest.append(text.data(), static_cast<size_t>(material->begin));
        rest.append(text.data() + material->end, static_cast<size_t>(text.size() - material->end));
        data->json = decodeJson(QByteArrayView(rest.data(), qsizetype(rest.size())));
    } else {
        data->json = decodeJson(text);
    }
    const ordered_json& object = data->json;
    if (!object.is_object()) throw TypeError("Expected a JSON object");

    data->users = requireTextList(object, keys::kUsers);
    data->server = requireText(object, keys::kServer);
    const QUrl url(data->server, QUrl::StrictMode);
    if (!url.isValid()) throw FormatError("Invalid URL");
    data->id = requireText(object, keys::kPadId);
    if (!padLooksValid(object, data->id, data->users, data->server, url)) throw FormatError("Invalid pad");
    data->rows = object.at(keys::kRows).get<qint64>();

    const auto materialEntry = object.find(keys::kMaterial);
    if (materialEntry == object.end() || !materialEntry->is_string()) throw TypeError("Expected a string: material");
    const auto& materialText = materialEntry->get_ref<const std::string&>();
    const QByteArrayView base64 = material ? text.sliced(material->begin, material->end - material->begin)
                                           : QByteArrayView(materialText.data(), qsizetype(materialText.size()));
    SecretBytes decoded(base64DecodedSize(base64));
    decodeBase64To(base64, reinterpret_cast<char*>(decoded.data()));
    fileText.clear();  // the largest buffer here; no longer needed
    if (decoded.size() != data->rows * kMaterialPerRow) throw FormatError("Invalid pad size");

    data->fingerprint = toHex(crypto::sha256(decoded.view()));
    data->material = std::move(decoded);
    return OtpPad(std::move(data));
}

QString OtpPad::id() const {
    return m_data->id;
}

qint64 OtpPad::rows() const {
    return m_data->rows;
}

QStringList OtpPad::users() const {
    return m_data->users;
}

QString OtpPad::server() const {
    return m_data->server;
}

QString OtpPad::fingerprint() const {
    return m_data->fingerprint;
}

SecretBytes OtpPad::fileText() const {
    // Written by hand only to put the Base64 straight into one buffer; the
    // other entries are the decoder's own compact form.
    struct Piece {
        std::string key;
        std::string value;
        bool material;
    };
    std::vector<Piece> pieces;
    const qsizetype materialText = base64EncodedSize(m_data->material.size());
    qsizetype total = 2;  // braces
    for (const auto& [key, value] : m_data->json.items()) {
        const bool isMaterial = key == keys::kMaterial;
        Piece piece{ordered_json(key).dump(), isMaterial ? std::string() : value.dump(), isMaterial};
        total += qsizetype(piece.key.size()) + 1 + (isMaterial ? materialText + 2 : qsizetype(piece.value.size()));
        pieces.push_back(std::move(piece));
    }
    total += qsizetype(pieces.size()) - 1;  // commas

    SecretBytes out(total);
    char* p = reinterpret_cast<char*>(out.data());
    auto put = [&p](const std::string& s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    *p++ = '{';
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) *p++ = ',';
        put(pieces[i].key);
        *p++ = ':';
        if (pieces[i].material) {
            *p++ = '"';
            encodeBase64To(m_data->material.view(), p);
            p += materialText;
            *p++ = '"';
        } else {
            put(pieces[i].value);
        }
    }
    *p++ = '}';
    Q_ASSERT(p == reinterpret_cast<char*>(out.data()) + total);
    return out;
}

QByteArrayView OtpPad::row(int direction, qint64 n) const {
    if ((direction != 0 && direction != 1) || n < 1 || n > m_data->rows) throw StateError("Invalid row");
    const qint64 start = (direction * m_data->rows + n - 1) * kRowBytes;
    return m_data->material.view().sliced(start, kRowBytes);
}

int OtpPad::direction(const MessageContext& context) const {
    const qsizetype index = m_data->users.indexOf(context.senderId);
    if (index < 0 || context.recipientId != m_data->users[1 - index] || !isValidHexId(context.chatId)) {
        throw StateError("Pad participants mismatch");
    }
    return int(index);
}

}  // namespace tarvo
