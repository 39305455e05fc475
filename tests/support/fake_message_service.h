#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"

namespace tarvo::test {

// The server's message endpoints with their rules:
// POST /api/v1/messages stores an outbox entry and answers {"message": <record>};
// GET /api/v1/messages?after=&limit=&chats=1&communities=1[&metadata=1] pages
// the messages the caller may see. Record ids are the hex SHA-256 of sender
// id, U+0000 and client message id; posting the same client message id again
// answers the stored record. Sequences rise strictly over all messages.
// A message to a chat needs its sender to be a member of the server's chat
// (FakeChats): a community's messages go to "community:" + chat id, a direct
// chat's to its other member. A message may refer only to an attachment its
// sender has uploaded (404 "attachment_not_found").
class FakeMessageService : public FakeEndpointGroup {
public:
    // Users, tokens, chats and attachments are the server's one model of them.
    explicit FakeMessageService(FakeTarvoServer& server);
    void registerRoutes(FakeTarvoServer& server) override;

    // The route handlers, also callable without HTTP.
    FakeResponse post(const FakeRequest& request);
    FakeResponse page(const FakeRequest& request);

    // Stores body as sent by sender, with the POST rules; throws FakeApiError.
    nlohmann::ordered_json send(const std::string& sender, const nlohmann::ordered_json& body);
    // Makes the next sequence at least next (gaps as other users' traffic leaves).
    void skipSequencesTo(long long next);
    // Whether a message that user may read carries the attachment of id.
    bool carriesTo(const std::string& attachmentId, const std::string& user) const;
    // Whether user may read record (chats and communities included).
    bool visibleTo(const nlohmann::ordered_json& record, const std::string& user) const {
        return isVisible(record, user, true, true);
    }
    // The user of the request's bearer token; throws FakeApiError 401.
    std::string authenticatedUser(const FakeRequest& request) const { return userOf(request); }
    // Every stored record, ascending by sequence.
    const std::vector<nlohmann::ordered_json>& messages() const { return m_messages; }
    // The positions in messages() of one conversation's records, ascending;
    // null when it has none. A chat's scope is chatScope(id), a direct
    // conversation without chat id directScope(one user, the other).
    const std::vector<std::size_t>* conversation(const std::string& scope) const;
    static std::string chatScope(const std::string& chatId) { return "@" + chatId; }
    static std::string directScope(const std::string& one, const std::string& other);

    // {"next_sequence": 8, "messages": [<record>, ...]}
    nlohmann::ordered_json save() const;
    void load(const nlohmann::ordered_json& saved);

    // Test hooks to damage what the server answers.
    std::function<void(nlohmann::ordered_json& page)> pageFilter;
    std::function<void(nlohmann::ordered_json& answer)> acknowledgementFilter;

private:
    bool isVisible(const nlohmann::ordered_json& record, const std::string& user, bool chats, bool communities) const;
    std::string userOf(const FakeRequest& request) const;
    // Files record under its id and its conversation.
    void index(const nlohmann::ordered_json& record);

    const FakeAccounts& m_accounts;
    const FakeAttachments& m_attachments;
    const FakeChats& m_chats;
    std::vector<nlohmann::ordered_json> m_messages;
    std::map<std::string, std::size_t> m_byId;
    std::map<std::string, std::vector<std::size_t>> m_byConversation;
    long long m_nextSequence = 1;
};

}  // namespace tarvo::test
