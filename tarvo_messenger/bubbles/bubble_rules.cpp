/*
 * Derives what a bubble shows from the message's JSON without keeping state: body kind, sender
 * line, whether a processed version may exist, location text and report target. The type and
 * sealing checks go through content, so a message without a content object reads as unsealed and
 * of empty type. A location takes two steps: bubbleBody recognises it by its type, and
 * locationText formats its text once that has been opened.
 */
#include "tarvo_messenger/bubbles/bubble_rules.h"

#include <QDateTime>
#include <QTimeZone>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/device/device_location.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_keys.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = account_keys;

constexpr char kBotId[] = "bot_id";
// Read for a message's id when it has no "id".
constexpr char kAlternateId[] = "_id";
constexpr char kModerated[] = "moderated";
constexpr char kSenderDeleted[] = "sender_deleted";
constexpr char kChatType[] = "chat_type";
constexpr char kBotPrefix[] = "AI · ";
constexpr char kCommunityPrefix[] = "community:";
constexpr qsizetype kMessageIdLength = 64;

// Only a JSON true counts; a missing key, 1 or "true" gives false.
bool flag(const ordered_json& message, const char* key) {
    const auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

// The pointer goes into message, so it is valid only while message lives unchanged.
const ordered_json* content(const ordered_json& message) {
    const auto it = message.find(post_keys::kContent);
    return it != message.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

QString contentType(const ordered_json& message) {
    const ordered_json* c = content(message);
    return c ? message_record::text(*c, post_keys::kContentType) : QString();
}

bool isSealed(const ordered_json& message) {
    const ordered_json* c = content(message);
    if (!c) return false;
    const auto it = c->find(post_keys::kTransforms);
    // An empty transforms array means not sealed.
    return it != c->end() && it->is_array() && !it->empty();
}

bool isModerated(const ordered_json& message) {
    return flag(message, kModerated);
}

bool isFromDeletedAccount(const ordered_json& message) {
    return flag(message, kSenderDeleted);
}

BubbleBody bubbleBody(const ordered_json& message) {
    // Checked first, so that a removed voice note or file does not get its player or file view.
    if (isModerated(message)) return BubbleBody::Removed;
    const QString type = contentType(message);
    if (type == QLatin1StringView(attachment_keys::kVoiceContentType)) return BubbleBody::Voice;
    if (type == QLatin1StringView(attachment_keys::kFileContentType)) return BubbleBody::File;
    if (type == QLatin1StringView(kLocationContentType)) return BubbleBody::Location;
    return BubbleBody::Text;
}

std::optional<QString> senderLine(const ordered_json& message, const std::optional<QString>& label) {
    if (!message_record::text(message, kBotId).isEmpty()) {
        // With the label "Helper" a bot's line is "AI · Helper"; without a label the sender id
        // takes its place.
        return QString::fromUtf8(kBotPrefix) + label.value_or(message_record::text(message, ak::kSenderId));
    }
    return label;
}

bool showsProcessing(const ordered_json& message, const QString& ownUserId, bool mine, bool pending) {
    // An id of any length other than 64 is turned down here as well.
    if (mine || pending || message_record::text(message, ak::kId).size() != kMessageIdLength || isSealed(message)) {
        return false;
    }
    const QString recipient = message_record::text(message, ak::kRecipientId);
    if (recipient == ownUserId) return true;
    const QString chatType = message_record::text(message, kChatType);
    // For chat id "c1" the recipient must be exactly "community:c1", and the chat type a group or
    // a channel.
    return (chatType == QLatin1StringView(post_keys::kGroup) || chatType == QLatin1StringView(post_keys::kChannel)) &&
           recipient == QLatin1StringView(kCommunityPrefix) + message_record::text(message, ak::kChatId);
}

std::optional<QStringList> locationArguments(const QString& openedText) {
    try {
        const ordered_json map = parseJson(openedText);
        // Thrown to join the other failures in the catch below, so bad JSON and a wrong shape give
        // the same empty result.
        if (!map.is_object()) throw FormatError("location");
        const DeviceLocation location = DeviceLocation::fromMap(map);
        const auto micros = location.capturedAt.time_since_epoch().count();
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::systemTimeZone());
        QString time = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // Microseconds follow only when they are not zero.
        const qint64 extra = ((micros % 1000) + 1000) % 1000;
        // Zero-padded to three digits so that it continues the milliseconds: 123005 microseconds
        // past the second shows as .123005, not as .1235.
        if (extra != 0) time += QStringLiteral("%1").arg(extra, 3, 10, QChar(u'0'));
        return QStringList{QString::number(location.latitude, 'f', 6), QString::number(location.longitude, 'f', 6),
                           QString::number(location.accuracy, 'f', 0), time};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString locationText(const QString& openedText) {
    const std::optional<QStringList> arguments = locationArguments(openedText);
    return arguments ? l10n::tr("action_location_display", *arguments) : l10n::tr("action_invalid");
}

ReportTarget messageReportTarget(const ordered_json& message) {
    ReportTarget target;
    target.ai = !message_record::text(message, kBotId).isEmpty();
    // The fallback depends on the key's presence: an "id" that is there but reads as empty leaves
    // messageId unset and "_id" unread.
    const QString id = message.contains(ak::kId) ? message_record::text(message, ak::kId)
                                                 : message_record::text(message, kAlternateId);
    if (!id.isEmpty()) target.messageId = id;
    const QString sender = message_record::text(message, ak::kSenderId);
    if (!sender.isEmpty()) target.userId = sender;
    return target;
}

}  // namespace tarvo
