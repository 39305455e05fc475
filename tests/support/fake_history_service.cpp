#include "tests/support/fake_history_service.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/encoding/identifiers.h"
#include "tests/support/fake_message_service.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

std::string text(const ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> number(const FakeRequest& request, const std::string& name) {
    const auto value = request.query(name);
    if (!value) return std::nullopt;
    if (value->empty() || value->size() > 18 || !std::all_of(value->begin(), value->end(), ::isdigit)) {
        throw FakeApiError{400, "invalid_" + name};
    }
    return std::stoll(*value);
}

}  // namespace

FakeHistoryService::FakeHistoryService(FakeTarvoServer&, FakeMessageService& messages) : m_messages(messages) {}

void FakeHistoryService::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/history", [this](const FakeRequest& request) { return page(request); });
}

void FakeHistoryService::deleteThrough(const std::string& user, const std::string& conversation, long long sequence) {
    m_deletedThrough[{user, conversation}] = sequence;
}

FakeResponse FakeHistoryService::page(const FakeRequest& request) {
    const std::string user = m_messages.authenticatedUser(request);
    const auto chatId = request.query("chat_id");
    const auto peerId = request.query("peer_id");
    if (chatId.has_value() == peerId.has_value()) throw FakeApiError{400, "invalid_scope"};
    if (chatId && !isValidHexId(QString::fromStdString(*chatId))) throw FakeApiError{400, "invalid_chat_id"};
    const auto before = number(request, "before");
    const auto after = number(request, "after");
    if (before && after) throw FakeApiError{400, "invalid_cursor"};
    const long long limit = number(request, "limit").value_or(30);
    if (limit < 1 || limit > 100) throw FakeApiError{400, "invalid_limit"};

    const std::string conversation = chatId ? "@" + *chatId : *peerId;
    const auto mark = m_deletedThrough.find({user, conversation});
    const long long deletedThrough = mark == m_deletedThrough.end() ? -1 : mark->second;

    std::vector<const ordered_json*> matching;
    for (const auto& record : m_messages.messages()) {
        const long long sequence = record.at("sequence").get<long long>();
        if (sequence <= deletedThrough || !m_messages.visibleTo(record, user)) continue;
        const bool inScope =
            chatId ? text(record, "chat_id") == *chatId
                   : text(record, "chat_id").empty() &&
                         ((text(record, "sender_id") == user && text(record, "recipient_id") == *peerId) ||
                          (text(record, "sender_id") == *peerId && text(record, "recipient_id") == user));
        if (!inScope) continue;
        if (before && sequence >= *before) continue;
        if (after && sequence <= *after) continue;
        matching.push_back(&record);
    }
    // Ascending; "after" takes the oldest, otherwise the newest.
    const auto count = std::min<std::size_t>(matching.size(), static_cast<std::size_t>(limit));
    const auto first = after ? matching.begin() : matching.end() - static_cast<std::ptrdiff_t>(count);
    ordered_json messages = ordered_json::array();
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(count); ++it) messages.push_back(**it);
    return FakeResponse::json({{"messages", messages}, {"has_more", matching.size() > count}});
}

}  // namespace tarvo::test
