/*
 * Stores messages in one growing list and serves sending them and reading them in pages by cursor.
 * A send is checked, given an id derived from its sender and client id, then entered in two
 * indexes, by id and by conversation, and appended. Both indexes hold positions in the list, so
 * records are not moved or removed one by one. Sequences rise with position, which the cursor
 * search depends on.
 */
#include "tests/support/fake_message_service.h"

#include <QDateTime>
#include <algorithm>

#include "message_pipeline/crypto/crypto.h"
#include "message_pipeline/encoding/encoding.h"
#include "message_pipeline/encoding/identifiers.h"
#include "tests/support/fake_accounts.h"
#include "tests/support/fake_attachments.h"
#include "tests/support/fake_chats.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

// Marks the recipient of a community message. A send without chat_id may not use it, which keeps
// direct messages from naming a community.
const std::string kCommunityPrefix = "community:";

bool isHexId(const ordered_json& value) {
    return value.is_string() && isValidHexId(QString::fromStdString(value.get<std::string>()));
}

bool isUserId(const ordered_json& value) {
    return value.is_string() && isValidIdentifier(QString::fromStdString(value.get<std::string>()));
}

// A missing key and a value of another type both read as empty, so callers need a single test for
// "not there".
std::string text(const ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A query parameter as a non-negative integer; fallback when absent.
long long number(const FakeRequest& request, const std::string& name, long long fallback) {
    const auto value = request.query(name);
    if (!value) return fallback;
    // The limit of 18 digits keeps std::stoll within range; a minus sign fails the digit test.
    if (value->empty() || value->size() > 18 || !std::all_of(value->begin(), value->end(), ::isdigit)) {
        throw FakeApiError{400, "invalid_" + name};
    }
    return std::stoll(*value);
}

}  // namespace

FakeMessageService::FakeMessageService(FakeTarvoServer& server)
    : m_accounts(server.accounts()), m_attachments(server.attachments()), m_chats(server.chats()) {}

void FakeMessageService::registerRoutes(FakeTarvoServer& server) {
    server.route("POST", "/api/v1/messages", [this](const FakeRequest& request) { return post(request); });
    server.route("GET", "/api/v1/messages", [this](const FakeRequest& request) { return page(request); });
}

void FakeMessageService::skipSequencesTo(long long next) {
    // The counter only moves up here: with 7 next, skipping to 5 leaves 7, and skipping to 20
    // numbers the next message 20. Going back would repeat sequences and break their ascending
    // order.
    m_nextSequence = std::max(m_nextSequence, next);
}

// Scans every message and looks at the recipient only. The sender does not match, and neither do a
// community's members, as such a record names the community as its recipient.
bool FakeMessageService::carriesTo(const std::string& attachmentId, const std::string& user) const {
    return std::any_of(m_messages.begin(), m_messages.end(), [&](const ordered_json& record) {
        return text(record, "attachment_id") == attachmentId && text(record, "recipient_id") == user;
    });
}

std::string FakeMessageService::userOf(const FakeRequest& request) const {
    return m_accounts.authenticate(request);
}

// All checks throw before anything is stored, so a refused send uses up no sequence.
ordered_json FakeMessageService::send(const std::string& sender, const ordered_json& body) {
    if (text(body, "sender_id") != sender) throw FakeApiError{403, "sender_mismatch"};
    // The null default makes a missing id fail the same check as a malformed one.
    if (!isHexId(body.value("client_message_id", ordered_json()))) throw FakeApiError{400, "invalid_client_message_id"};
    if (!body.contains("content") || !body.at("content").is_object()) throw FakeApiError{400, "invalid_content"};
    if (body.contains("attachment_id")) {
        if (!isHexId(body.at("attachment_id"))) throw FakeApiError{400, "invalid_attachment"};
        const auto held = m_attachments.held().find(body.at("attachment_id").get<std::string>());
        // Another user's attachment answers the same as an unknown one.
        if (held == m_attachments.held().end() || held->second.owner != sender) {
            throw FakeApiError{404, "attachment_not_found"};
        }
    }
    const std::string recipient = text(body, "recipient_id");
    std::string chatType;
    if (body.contains("chat_id")) {
        if (!isHexId(body.at("chat_id"))) throw FakeApiError{400, "invalid_chat"};
        const std::string chatId = body.at("chat_id").get<std::string>();
        const FakeChats::Chat& chat = m_chats.memberChat(chatId, sender);
        if (chat.isDirect()) {
            // In a direct chat the recipient has to be the other member, not the sender.
            if (!chat.hasMember(recipient) || recipient == sender) throw FakeApiError{400, "invalid_recipient"};
        } else {
            if (recipient != kCommunityPrefix + chatId) throw FakeApiError{400, "invalid_recipient"};
            // Set for chats that are not direct only; isVisible later tells community records by
            // the presence of chat_type.
            chatType = chat.type;
        }
    } else if (!isUserId(body.value("recipient_id", ordered_json())) || recipient.rfind(kCommunityPrefix, 0) == 0) {
        throw FakeApiError{400, "invalid_recipient"};
    }

    const std::string clientMessageId = text(body, "client_message_id");
    QByteArray idInput = QByteArray::fromStdString(sender);
    // The zero byte keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
    // hash the same input.
    idInput.append('\0');
    idInput.append(QByteArray::fromStdString(clientMessageId));
    const std::string id = toHex(crypto::sha256(idInput)).toStdString();
    // A resend with the same client id gets the first record back, even if its content differs,
    // and takes no new sequence.
    if (auto it = m_byId.find(id); it != m_byId.end()) return m_messages[it->second];

    ordered_json record = ordered_json::object();
    record["id"] = id;
    record["sequence"] = m_nextSequence++;
    record["sender_id"] = sender;
    record["recipient_id"] = recipient;
    if (body.contains("chat_id")) record["chat_id"] = body.at("chat_id");
    if (!chatType.empty()) record["chat_type"] = chatType;
    record["client_message_id"] = clientMessageId;
    if (body.contains("attachment_id")) record["attachment_id"] = body.at("attachment_id");
    record["content"] = body.at("content");
    record["created_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    // Has to come before push_back, because index takes the current list size as the position of
    // the record about to be added.
    index(record);
    m_messages.push_back(record);
    return record;
}

void FakeMessageService::index(const ordered_json& record) {
    m_byId[text(record, "id")] = m_messages.size();
    // A record with a chat_id is filed under its chat, even a direct one, so it stays apart from
    // messages the same two users exchange without a chat.
    const std::string chatId = text(record, "chat_id");
    const std::string scope =
        !chatId.empty() ? chatScope(chatId) : directScope(text(record, "sender_id"), text(record, "recipient_id"));
    m_byConversation[scope].push_back(m_messages.size());
}

// Sorting the pair gives both directions one key: "bob" to "alice" and "alice" to "bob" share a
// conversation.
std::string FakeMessageService::directScope(const std::string& one, const std::string& other) {
    // User ids hold no U+0000, so the pair cannot be read two ways.
    return one < other ? one + '\0' + other : other + '\0' + one;
}

// Gives a pointer into the live index, or nullptr for a conversation without records. Later sends
// extend the list it points to, and load destroys it.
const std::vector<std::size_t>* FakeMessageService::conversation(const std::string& scope) const {
    const auto it = m_byConversation.find(scope);
    return it == m_byConversation.end() ? nullptr : &it->second;
}

FakeResponse FakeMessageService::post(const FakeRequest& request) {
    const std::string user = userOf(request);
    ordered_json answer = {{"message", send(user, request.jsonBody())}};
    // Runs after the message is stored and changes only the answer. A client that loses its
    // acknowledgement can send again and get the same record.
    if (acknowledgementFilter) acknowledgementFilter(answer);
    return FakeResponse::json(answer);
}

bool FakeMessageService::isVisible(const ordered_json& record, const std::string& user, bool chats,
                                   bool communities) const {
    const std::string chatId = text(record, "chat_id");
    // Community records go by current membership, since their recipient is the community rather
    // than a user; being the sender is not enough.
    if (!text(record, "chat_type").empty()) return communities && m_chats.isMember(chatId, user);
    if (text(record, "sender_id") != user && text(record, "recipient_id") != user) return false;
    // Direct messages without a chat are shown whatever the flags; those within a direct chat need
    // the chats flag.
    return chatId.empty() || chats;
}

FakeResponse FakeMessageService::page(const FakeRequest& request) {
    const std::string user = userOf(request);
    const long long after = number(request, "after", 0);
    const long long limit = number(request, "limit", 100);
    if (limit < 1 || limit > 100) throw FakeApiError{400, "invalid_limit"};
    const bool chats = request.query("chats") == "1";
    const bool communities = request.query("communities") == "1";
    const bool metadataOnly = request.query("metadata") == "1";

    ordered_json messages = ordered_json::array();
    bool hasMore = false;
    // An empty page hands the caller's own cursor back.
    long long nextCursor = after;
    // Sequences rise with the position: start right after the cursor.
    const auto first = std::partition_point(m_messages.begin(), m_messages.end(), [after](const ordered_json& record) {
        // With sequences 3, 5, 8 and after=5 this holds for the first two, so the walk starts at
        // 8.
        return record.at("sequence").get<long long>() <= after;
    });
    for (auto it = first; it != m_messages.end(); ++it) {
        const ordered_json& record = *it;
        if (!isVisible(record, user, chats, communities)) continue;
        // Reached only with another visible record in hand, so has_more promises at least one more
        // for the same flags.
        if (static_cast<long long>(messages.size()) == limit) {
            hasMore = true;
            break;
        }
        // Content is stripped from a copy, so the stored record keeps it for later requests.
        ordered_json copy = record;
        if (metadataOnly) {
            copy.erase("content");
            copy["metadata_only"] = true;
        }
        // Follows the last record put in the page. Hidden records behind it are not skipped for
        // good: a later request with other flags can still find them.
        nextCursor = record.at("sequence").get<long long>();
        messages.push_back(std::move(copy));
    }
    ordered_json answer = {{"next_cursor", nextCursor}, {"messages", std::move(messages)}, {"has_more", hasMore}};
    if (pageFilter) pageFilter(answer);
    return FakeResponse::json(answer);
}

ordered_json FakeMessageService::save() const {
    // The indexes are left out, as load rebuilds them from the messages.
    return {{"next_sequence", m_nextSequence}, {"messages", m_messages}};
}

void FakeMessageService::load(const ordered_json& saved) {
    // The list and both indexes are emptied together, since old positions would point at the wrong
    // records.
    m_messages.clear();
    m_byId.clear();
    m_byConversation.clear();
    for (const ordered_json& record : saved.at("messages")) {
        // Same order as in send: index first, then append.
        index(record);
        m_messages.push_back(record);
    }
    // Set directly, so unlike skipSequencesTo it can also lower the counter to the saved value.
    m_nextSequence = saved.at("next_sequence").get<long long>();
}

}  // namespace tarvo::test
