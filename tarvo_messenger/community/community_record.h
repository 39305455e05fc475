#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

// What the community screens show of a community record. Read leniently: a
// missing or mistyped field shows as its default (no title, 0 members).
struct CommunityRow {
    QString id;
    QString title;
    // "type" is "channel"; any other type shows as a group.
    bool channel = false;
    qint64 memberCount = 0;
    QString description;

    bool operator==(const CommunityRow&) const = default;
};

CommunityRow communityRow(const nlohmann::ordered_json& record);

// The localised kind of a community: "s190" for a channel, else "s191".
QString communityKind(const nlohmann::ordered_json& record);
QString communityKind(bool channel);

// The catalogue's filter: the lower-cased title, one space and description
// contain the lower-cased query, taken as typed (not trimmed).
bool communityMatches(const CommunityRow& row, const QString& query);

// 32 lower-case hex characters, the form of every chat id.
bool isChatId(const QString& text);

}  // namespace tarvo
