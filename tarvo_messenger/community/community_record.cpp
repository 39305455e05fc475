/*
 * Turns a community's JSON record into the plain CommunityRow that screens show, and holds the
 * small rules for its kind, its search text and the form of an id.
 */
#include "tarvo_messenger/community/community_record.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/community/community_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

namespace keys = community_keys;
using nlohmann::ordered_json;

namespace {

// The is_object() check comes first, so a record that is an array or a plain value yields empty
// text.
QString textOf(const ordered_json& record, const char* key) {
    const ordered_json* value = record.is_object() ? optionalValue(record, key) : nullptr;
    return value && value->is_string() ? fromStd(value->get_ref<const std::string&>()) : QString();
}

}  // namespace

CommunityRow communityRow(const ordered_json& record) {
    CommunityRow row;
    row.id = textOf(record, keys::kId);
    row.title = textOf(record, keys::kTitle);
    row.channel = textOf(record, keys::kType) == QLatin1String(keys::kTypeChannel);
    row.description = textOf(record, keys::kDescription);
    const ordered_json* count = record.is_object() ? optionalValue(record, keys::kMemberCount) : nullptr;
    if (count && isJsonInteger(*count)) row.memberCount = count->get<qint64>();
    return row;
}

QString communityKind(bool channel) {
    return l10n::tr(channel ? "s190" : "s191");
}

// Goes through communityRow(), so both overloads agree on what counts as a channel.
QString communityKind(const ordered_json& record) {
    return communityKind(communityRow(record).channel);
}

// Title "News" and description "Daily" are searched as "news daily", so "s d" matches across the
// space. An empty query matches every row.
bool communityMatches(const CommunityRow& row, const QString& query) {
    const QString searched = row.title + u' ' + row.description;
    return searched.toLower().contains(query.toLower());
}

bool isChatId(const QString& text) {
    // Static, so the pattern is built on the first call and then reused.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

}  // namespace tarvo
