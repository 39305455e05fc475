#pragma once

#include <QCoroFwd>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

class ApiTransport;
class DirectoryController;

// Asks the user to join the community of the given title; answers a future bool.
using JoinConfirmation = std::function<QCoro::Task<bool>(QString title)>;

// Server calls of a community link:
// GET  /api/v1/communities/info?id=<32 hex> -> {"chat":{"id":"<32 hex>","type":"group","visibility":"public",...}}
// POST /api/v1/communities/join               {"id":"<32 hex>"} -> <the joined community's record>
namespace community_join_keys {
inline constexpr char kInfoPath[] = "/api/v1/communities/info";
inline constexpr char kJoinPath[] = "/api/v1/communities/join";
inline constexpr char kIdQuery[] = "id";
inline constexpr char kChat[] = "chat";
inline constexpr char kId[] = "id";
inline constexpr char kVisibility[] = "visibility";
inline constexpr char kPublic[] = "public";
inline constexpr char kDeleted[] = "deleted";
inline constexpr char kType[] = "type";
inline constexpr char kViewerRole[] = "viewer_role";
inline constexpr char kTitle[] = "title";
}  // namespace community_join_keys

// The record of the live public group or channel id, joined after the user
// confirmed, or as it is when the user is a member already; nothing when the
// user declined. Changes no local state. Throws FormatError("action_invalid")
// for a malformed id or a community that is not live, public, a group or a
// channel with that id; request failures reach the caller unchanged.
QCoro::Task<std::optional<nlohmann::ordered_json>> joinPublicCommunity(ApiTransport& transport, QString id,
                                                                       JoinConfirmation confirm);

// A followed community link: joins as above, stores the record through the
// directory's checked rememberCommunity, fetches the chats and answers the
// community's conversation key; nothing when the user declined.
QCoro::Task<std::optional<QString>> followCommunityLink(DirectoryController& directory, QString id,
                                                        JoinConfirmation confirm);

}  // namespace tarvo
