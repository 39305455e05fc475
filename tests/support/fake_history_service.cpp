/*
 * Answers one page of a single conversation's history in ascending sequence order. The handler
 * authenticates the caller, takes the conversation from the query and asks the directory how much
 * of it the caller has deleted. It then walks the message service's list of positions for that
 * conversation outwards from the cursor, passing over records the caller may not see, until the
 * page is full. The other services are held as const references and supply all the state; nothing
 * is stored here.
 */
#include "tests/support/fake_history_service.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "message_pipeline/encoding/identifiers.h"
#include "tests/support/fake_chats.h"
#include "tests/support/fake_directory_service.h"
#include "tests/support/fake_message_service.h"

namespace tarvo::test {

using nlohmann::ordered_json;

namespace {

// An absent parameter gives nullopt, which keeps it distinct from an explicit 0. At most 18 digits
// are taken, so std::stoll cannot overflow a 64-bit long long; a sign or an empty value is refused
// with a code such as "invalid_before".
std::optional<long long> number(const FakeRequest& request, const std::string& name) {
    const auto value = request.query(name);
    if (!value) return std::nullopt;
    if (value->empty() || value->size() > 18 || !std::all_of(value->begin(), value->end(), ::isdigit)) {
        throw FakeApiError{400, "invalid_" + name};
    }
    return std::stoll(*value);
}

}  // namespace

FakeHistoryService::FakeHistoryService(FakeTarvoServer& server)
    : m_messages(server.messages()), m_chats(server.chats()), m_directory(server.directory()) {}

void FakeHistoryService::registerRoutes(FakeTarvoServer& server) {
    server.route("GET", "/api/v1/history", [this](const FakeRequest& request) { return page(request); });
}

FakeResponse FakeHistoryService::page(const FakeRequest& request) {
    const std::string user = m_messages.authenticatedUser(request);
    const auto chatId = request.query("chat_id");
    const auto peerId = request.query("peer_id");
    // Equal presence means both or neither were given, and exactly one has to name the
    // conversation.
    if (chatId.has_value() == peerId.has_value()) throw FakeApiError{400, "invalid_scope"};
    if (chatId && !isValidHexId(QString::fromStdString(*chatId))) throw FakeApiError{400, "invalid_chat_id"};
    const auto before = number(request, "before");
    const auto after = number(request, "after");
    if (before && after) throw FakeApiError{400, "invalid_cursor"};
    const long long limit = number(request, "limit").value_or(30);
    if (limit < 1 || limit > 100) throw FakeApiError{400, "invalid_limit"};

    // Called for its membership check; the chat it returns is not used.
    if (chatId) m_chats.memberChat(*chatId, user);
    const std::string conversation = chatId ? "@" + *chatId : *peerId;
    // Without a deletion, -1 lets any sequence from 0 up pass the comparison in shown.
    const long long deletedThrough = m_directory.deletedThrough(user, conversation).value_or(-1);

    // Walk the conversation's own records from the cursor outwards: a page
    // costs its size, not the server's whole history.
    const std::string scope =
        chatId ? FakeMessageService::chatScope(*chatId) : FakeMessageService::directScope(user, *peerId);
    // An empty list that outlives the branch, so positions can stay a reference when the
    // conversation has no records.
    static const std::vector<std::size_t> kNone;
    const std::vector<std::size_t>* found = m_messages.conversation(scope);
    const std::vector<std::size_t>& positions = found ? *found : kNone;
    const auto& records = m_messages.messages();
    const auto sequenceAt = [&](std::size_t position) { return records[position].at("sequence").get<long long>(); };
    const auto shown = [&](std::size_t position) {
        return sequenceAt(position) > deletedThrough && m_messages.visibleTo(records[position], user);
    };
    std::vector<const ordered_json*> picked;
    bool hasMore = false;
    if (after) {
        // The binary search relies on positions being in ascending sequence order. With sequences
        // 3, 5, 8 and after=5 the walk starts at 8.
        auto it =
            std::upper_bound(positions.begin(), positions.end(), *after,
                             [&](long long cursor, std::size_t position) { return cursor < sequenceAt(position); });
        for (; it != positions.end(); ++it) {
            if (!shown(*it)) continue;
            // Tested only once a further shown record turns up, so hidden records never set
            // has_more.
            if (static_cast<long long>(picked.size()) == limit) {
                hasMore = true;
                break;
            }
            picked.push_back(&records[*it]);
        }
    } else {
        // The bound found is exclusive: with sequences 3, 5, 8 and before=8 the walk backwards
        // starts at 5.
        auto end = before ? std::lower_bound(
                                positions.begin(), positions.end(), *before,
                                [&](std::size_t position, long long cursor) { return sequenceAt(position) < cursor; })
                          : positions.end();
        for (auto it = end; it != positions.begin();) {
            --it;
            if (!shown(*it)) continue;
            if (static_cast<long long>(picked.size()) == limit) {
                hasMore = true;
                break;
            }
            picked.push_back(&records[*it]);
        }
        // Collected newest first. For 3, 5, 8 without a cursor and limit 2, the walk picks 8 and
        // 5, meets 3 and sets hasMore, and the answer is 5, 8.
        std::reverse(picked.begin(), picked.end());
    }
    ordered_json messages = ordered_json::array();
    for (const ordered_json* record : picked) messages.push_back(*record);
    return FakeResponse::json({{"messages", messages}, {"has_more", hasMore}});
}

}  // namespace tarvo::test
