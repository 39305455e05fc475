/*
 * Prepares a file for upload and checks and opens a received one, adding the file name and size
 * limits to the shared attachment steps. prepareFile cleans the name with safeFileName before it
 * enters the descriptor, and parseFile accepts a received name only if the same cleaning would
 * leave it unchanged, apart from one tolerated case of trailing blanks. The descriptor that
 * parseFile returns goes to openFileAttachment, together with the same parties that the sender
 * used.
 */
#include "message_pipeline/attachments/file_attachment.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/crypto/seal_labels.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/encoding/text.h"
#include "message_pipeline/errors.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = attachment_keys;

namespace {

constexpr qsizetype kMaxNameCodePoints = 120;
constexpr char kInvalidDescriptor[] = "Invalid file descriptor";

// The first count code points; a surrogate pair is never split.
QString firstCodePoints(const QString& text, qsizetype count) {
    qsizetype end = 0;
    for (qsizetype taken = 0; end < text.size() && taken < count; ++taken) {
        // A pair takes two code units but counts as one code point; a lone surrogate counts as one
        // too, so malformed text still advances.
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.first(end);
}

// Trailing white space only, so that a name cut in the middle keeps its start.
QString trimEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && isTrimmedSpace(text.at(end - 1).unicode())) --end;
    return text.first(end);
}

// Senders that cut without trimming again leave trailing blanks on a name of
// exactly 120 code points; those names are accepted too.
bool isSentFileName(const QString& name) {
    const QString clean = safeFileName(name);
    // safeFileName drops a trailing blank, so a name of 119 letters and one final space comes back
    // shorter; it passes here because only that blank differs. A name of 50 letters and a space is
    // refused.
    return clean == name || (codePointCount(name) == kMaxNameCodePoints && clean == trimEnd(name));
}

}  // namespace

QString safeFileName(const QString& name) {
    // lastIndexOf gives -1 when a separator is missing, so a plain name is taken from position 0.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString segment = name.sliced(slash + 1);
    segment.removeIf([](QChar c) { return c.unicode() <= 0x1F || c.unicode() == 0x7F; });
    // Trimming before the cut keeps leading blanks from using up the 120 code points; trimming
    // after it removes a blank that the cut has brought to the end.
    const QString cut = trimEnd(firstCodePoints(trimWhiteSpace(segment), kMaxNameCodePoints));
    return cut.isEmpty() ? QStringLiteral("attachment") : cut;
}

QCoro::Task<PreparedFile> prepareFile(QByteArray bytes, QString chatId, bool encrypt, QString fileName,
                                      QString recipientId, QString senderId, QString serverIdentity) {
    if (bytes.isEmpty() || bytes.size() > kMaxFileBytes) throw FormatError("File size must be 1 byte to 10 MiB");
    ordered_json descriptor = ordered_json::object();
    descriptor[keys::kVersion] = 1;
    descriptor[keys::kId] = toStd(attachment::newId());
    descriptor[keys::kMime] = keys::kFileMime;
    descriptor[keys::kName] = toStd(safeFileName(fileName));
    descriptor[keys::kEncrypted] = encrypt;
    co_return attachment::finish(std::move(descriptor), bytes, encrypt, seal_labels::kFile,
                                 {serverIdentity, chatId, senderId, recipientId}, keys::kFileKind);
}

ordered_json parseFile(const QString& descriptorText, bool expectEncrypted, const QString& expectedId) {
    // The descriptor's size counts uploaded bytes, so sealing moves both limits up by the tag.
    const qint64 tag = expectEncrypted ? crypto::kAesGcmTagSize : 0;
    ordered_json descriptor =
        attachment::parseDescriptor(descriptorText, expectEncrypted, expectedId, keys::kFileMime, 1 + tag,
                                    kMaxFileBytes + tag, kInvalidDescriptor, "Invalid file key");
    const ordered_json* name = optionalValue(descriptor, keys::kName);
    if (name == nullptr || !name->is_string() || !isSentFileName(fromStd(name->get<std::string>()))) {
        throw FormatError(kInvalidDescriptor);
    }
    return descriptor;
}

QCoro::Task<QByteArray> openFileAttachment(QByteArray downloaded, ordered_json descriptor, QString chatId,
                                           QString recipientId, QString senderId, QString serverIdentity) {
    co_return attachment::open(std::move(downloaded), descriptor, seal_labels::kFile,
                               {serverIdentity, chatId, senderId, recipientId}, "File digest mismatch");
}

}  // namespace tarvo
