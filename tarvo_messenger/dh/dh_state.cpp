/*
 * Reads and edits the JSON key state and finds the peers with sealed direct messages in the
 * account document. The readers treat missing and wrongly typed members alike, so callers test one
 * empty result; fromModule() is the strict gate that rejects a state of the wrong shape before the
 * others rely on it. The edits change the caller's JSON in place and save nothing.
 * sealedHistoryPeers() applies one rule to stored messages and queued sends.
 */
#include "tarvo_messenger/dh/dh_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_document.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/stored_message.h"
#include "message_pipeline/dh/dh_format.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh/dh_keys.h"

namespace tarvo::dh_state {

using nlohmann::ordered_json;
namespace keys = dh_keys;

namespace {

constexpr char kInvalidState[] = "Invalid DH state";

// The pointer leads into parent and must not be used after parent changes or goes away.
const ordered_json* array(const ordered_json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_array() ? &*it : nullptr;
}

// A null list contains nothing, so callers can pass the result of array() unchecked; items that
// are not strings are skipped.
bool listsText(const ordered_json* list, const QString& value) {
    if (!list) return false;
    const std::string wanted = toStd(value);
    for (const auto& item : *list) {
        if (item.is_string() && item.get_ref<const std::string&>() == wanted) return true;
    }
    return false;
}

// The other user of a direct record without chat id whose envelope is
// sealed: the recipient of an own record, else the sender of one addressed to
// the own user; nullopt for any other record.
// The other user of a direct record sealed with Diffie-Hellman, once its
// "chat_id" was found missing, null or empty.
template <typename Record>
std::optional<QString> directPeer(const Record& record, const QString& ownUserId) {
    const auto sender = message_record::optionalText(record, account_keys::kSenderId);
    const auto recipient = message_record::optionalText(record, account_keys::kRecipientId);
    std::optional<QString> peer;
    // A missing sender or recipient equals no user id. An own record without recipient leaves peer
    // empty and is dropped below.
    if (sender == ownUserId) {
        peer = recipient;
    } else if (recipient == ownUserId) {
        peer = sender;
    }
    if (!peer || !message_record::hasTransform(record, toStd(dh_format::kTransformId))) return std::nullopt;
    return peer;
}

std::optional<QString> sealedDirectPeer(const ordered_json& record, const QString& ownUserId) {
    if (!record.is_object()) return std::nullopt;
    const auto chat = record.find(account_keys::kChatId);
    // Only a missing, null or empty chat id marks a direct record. A value of another type, such
    // as a number, counts as a chat and excludes it.
    if (chat != record.end() && !chat->is_null() &&
        !(chat->is_string() && chat->get_ref<const std::string&>().empty())) {
        return std::nullopt;
    }
    return directPeer(record, ownUserId);
}

std::optional<QString> sealedDirectPeer(const StoredMessage& record, const QString& ownUserId) {
    // A plain record's "chat_id" is missing, null or a string.
    if (!record.isPlain()) return sealedDirectPeer(record.json(), ownUserId);
    const auto chat = record.text(account_keys::kChatId);
    if (chat && !chat->empty()) return std::nullopt;
    return directPeer(record, ownUserId);
}

}  // namespace

// An empty object means that nothing was stored yet and gives the start state; null or an array is
// an error.
ordered_json fromModule(ordered_json module) {
    if (module.is_object() && module.empty()) {
        return ordered_json{{keys::kVersion, keys::kStateVersion}, {keys::kPeers, ordered_json::object()}};
    }
    if (!module.is_object()) throw StateError(kInvalidState);
    const auto version = module.find(keys::kVersion);
    // The integer test matters because nlohmann::json compares numbers by value, so 1.0 would
    // equal 1.
    if (version == module.end() || !isJsonInteger(*version) || *version != keys::kStateVersion) {
        throw StateError(kInvalidState);
    }
    // DhController::trustNow() writes into "peers" without checking it, which relies on this test.
    if (!object(module, keys::kPeers)) throw StateError(kInvalidState);
    return module;
}

// Accepts a parent that is no object, so items of an unchecked array can be passed in.
std::optional<QString> text(const ordered_json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get_ref<const std::string&>());
}

// The number 1 and the text "true" both read as false.
bool flag(const ordered_json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The result points into parent. Copy the object before editing parent, as adding a member to an
// ordered_json object can move the others.
const ordered_json* object(const ordered_json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

std::optional<QString> pinnedKey(const ordered_json& state, const QString& peerId) {
    const ordered_json* peers = object(state, keys::kPeers);
    // The temporary string behind c_str() lives until the end of this statement, long enough for
    // the lookup.
    return peers ? text(*peers, toStd(peerId).c_str()) : std::nullopt;
}

QStringList previousPeerKeys(const ordered_json& state, const QString& peerId) {
    QStringList result;
    const ordered_json* previous = object(state, keys::kPreviousPeers);
    const ordered_json* list = previous ? array(*previous, toStd(peerId).c_str()) : nullptr;
    if (!list) return result;
    // Items that are not strings are left out, so the result can be shorter than the stored list.
    for (const auto& item : *list) {
        if (item.is_string()) result.append(fromStd(item.get_ref<const std::string&>()));
    }
    return result;
}

bool cloudAllowed(const ordered_json& state, const QString& peerId) {
    return listsText(array(state, keys::kCloudPeers), peerId);
}

std::optional<QString> ownPublic(const ordered_json& state) {
    const ordered_json* vault = object(state, keys::kVault);
    return vault ? text(*vault, dh_format::kVaultPublicKey) : std::nullopt;
}

// order and latest run in parallel: position i holds a key and its newest vault. With stored
// vaults A1, B1, A2 and current key C, order is A, B and latest is A2, B1, so the result is B1,
// A2.
std::vector<ordered_json> archivedVaults(const ordered_json& state) {
    std::vector<QString> order;
    std::vector<ordered_json> latest;
    if (const ordered_json* archived = array(state, keys::kArchivedVaults)) {
        for (const auto& vault : *archived) {
            const auto key = text(vault, dh_format::kVaultPublicKey);
            // A vault without a public key could not be matched to a message or chosen for
            // unlocking.
            if (!key) continue;
            const auto place = std::find(order.begin(), order.end(), *key);
            if (place == order.end()) {
                order.push_back(*key);
                latest.push_back(vault);
            } else {
                latest[place - order.begin()] = vault;
            }
        }
    }
    const auto current = ownPublic(state);
    std::vector<ordered_json> result;
    // Testing before the decrement visits index 0 and ends there without wrapping the unsigned
    // counter. With no current vault, nothing is filtered out.
    for (auto i = latest.size(); i-- > 0;) {
        if (order[i] != current) result.push_back(latest[i]);
    }
    return result;
}

// Indexing creates a missing member as null, which then becomes an array; a value of another type
// is replaced by an empty array too.
void appendUnique(ordered_json& object, const char* key, const QString& value) {
    auto& list = object[key];
    if (!list.is_array()) list = ordered_json::array();
    if (!listsText(&list, value)) list.push_back(toStd(value));
}

// Adds without looking for duplicates, since archivedVaults() merges entries of the same key when
// reading.
void archive(ordered_json& state, const ordered_json& vault) {
    auto& list = state[keys::kArchivedVaults];
    if (!list.is_array()) list = ordered_json::array();
    list.push_back(vault);
}

// A peer found in both passes is listed once. The outbox counts as well, so a sealed send that is
// still queued already marks its peer.
QSet<QString> sealedHistoryPeers(const AccountDocument& document, const QString& ownUserId) {
    QSet<QString> peers;
    for (qsizetype i = 0; i < document.messageCount(); ++i) {
        if (auto peer = sealedDirectPeer(document.storedMessage(i), ownUserId)) peers.insert(*peer);
    }
    for (qsizetype i = 0; i < document.outboxSize(); ++i) {
        if (auto peer = sealedDirectPeer(document.outboxEntry(i), ownUserId)) peers.insert(*peer);
    }
    return peers;
}

}  // namespace tarvo::dh_state
