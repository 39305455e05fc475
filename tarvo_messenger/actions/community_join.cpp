/*
 * Joins a public community by its id after checking the server's description of it and asking the
 * user. The lookup comes first, then the membership test, the confirmation and only then the
 * joining request, so a refusal or a decline sends no change to the server. The directory-level
 * function wraps this sequence, records the result and refreshes the chats, checking after every
 * wait that the directory still exists.
 */
#include "tarvo_messenger/actions/community_join.h"

#include <QCoroTask>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

using namespace community_join_keys;
using nlohmann::ordered_json;

[[noreturn]] void invalidLink() {
    throw FormatError(l10n::text("action_invalid"));
}

bool isLowerHexId(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// Only a live public group or channel with exactly this id may be joined.
void checkJoinable(const ordered_json& chat, const QString& id) {
    const auto chatId = optionalValue(chat, kId);
    const auto visibility = optionalValue(chat, kVisibility);
    const auto deleted = optionalValue(chat, kDeleted);
    const auto type = optionalValue(chat, kType);
    // The type is tested before get, which throws for a JSON value that is not a string.
    const bool sameId = chatId && chatId->is_string() && fromStd(chatId->get<std::string>()) == id;
    const bool isPublic = visibility && *visibility == kPublic;
    // A missing "deleted" counts as live, while a missing id, visibility or type refuses the
    // community.
    const bool isDeleted = deleted && *deleted == true;
    const bool isCommunity = type && (*type == "group" || *type == "channel");
    if (!sameId || !isPublic || isDeleted || !isCommunity) invalidLink();
}

}  // namespace

QCoro::Task<std::optional<ordered_json>> joinPublicCommunity(ApiTransport& transport, QString id,
                                                             JoinConfirmation confirm) {
    // Refuses a malformed id before any request is sent.
    if (!isLowerHexId(id)) invalidLink();
    QUrlQuery query;
    query.addQueryItem(QString::fromLatin1(kIdQuery), id);
    const QString infoPath = QString::fromLatin1(kInfoPath) + u'?' + query.toString(QUrl::FullyEncoded);
    const ordered_json info = co_await transport.request(QStringLiteral("GET"), infoPath, std::nullopt);
    const ordered_json chat = requireObject(info, kChat);
    checkJoinable(chat, id);

    const std::optional<QString> role = optionalString(chat, kViewerRole);
    if (role && !role->isEmpty()) co_return chat;  // a member already: nothing to confirm

    const std::optional<QString> title = optionalString(chat, kTitle);
    // The id stands in only for a missing title; an empty title is passed on as it is.
    const bool confirmed = co_await confirm(title ? *title : id);
    if (!confirmed) co_return std::nullopt;
    ordered_json body = ordered_json::object();
    body[kId] = toStd(id);
    const ordered_json joined = co_await transport.request(QStringLiteral("POST"), QString::fromLatin1(kJoinPath),
                                                           std::optional<ordered_json>(body));
    // Checks only that the reply is an object; its fields are left to whoever stores it.
    if (!joined.is_object()) throw TypeError("Community join reply is not an object");
    co_return joined;
}

QCoro::Task<std::optional<QString>> followCommunityLink(DirectoryController& directory, QString id,
                                                        JoinConfirmation confirm) {
    // The directory may be destroyed during any of the waits below. The guard turns null then, and
    // each step tests it before touching the directory again.
    QPointer<DirectoryController> guard(&directory);
    const std::optional<ordered_json> record = co_await joinPublicCommunity(directory.transport(), id, confirm);
    // Tested before the record, so a closed directory raises ClosedError even when the user
    // declined.
    if (!guard) throw ClosedError();
    if (!record) co_return std::nullopt;
    co_await directory.rememberCommunity(*record);
    if (!guard) throw ClosedError();
    co_await directory.fetchChats();
    if (!guard) throw ClosedError();
    // The key is "@" followed by the 32 hex digits, 33 characters in all.
    co_return u'@' + id;
}

}  // namespace tarvo
