#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

// Reads and edits of the key state module (format in dh_keys.h). Members of
// the wrong type read as absent, like missing ones.
namespace tarvo {

class AccountDocument;

namespace dh_state {

// The state a stored module stands for: an empty module is the start state
// {"version":1,"peers":{}}. Throws StateError("Invalid DH state") unless
// "version" is 1 and "peers" an object.
nlohmann::ordered_json fromModule(nlohmann::ordered_json module);

// The text under key, when it is one.
std::optional<QString> text(const nlohmann::ordered_json& object, const char* key);
// True when the value under key is the boolean true.
bool flag(const nlohmann::ordered_json& object, const char* key);
// The object under key, or nullptr.
const nlohmann::ordered_json* object(const nlohmann::ordered_json& parent, const char* key);

std::optional<QString> pinnedKey(const nlohmann::ordered_json& state, const QString& peerId);
// Keys pinned for the peer before the current one, in the order they were replaced.
QStringList previousPeerKeys(const nlohmann::ordered_json& state, const QString& peerId);
bool cloudAllowed(const nlohmann::ordered_json& state, const QString& peerId);
// "public_key" of the current vault.
std::optional<QString> ownPublic(const nlohmann::ordered_json& state);

// Earlier own vaults, newest first, one per public key (the place of its
// first entry, the content of its last) and without the current key's.
std::vector<nlohmann::ordered_json> archivedVaults(const nlohmann::ordered_json& state);

// Appends value to the array under key (made when missing) unless it is listed.
void appendUnique(nlohmann::ordered_json& object, const char* key, const QString& value);
// Appends vault to "archived_vaults".
void archive(nlohmann::ordered_json& state, const nlohmann::ordered_json& vault);

// The peers with whom some stored message or queued send without chat id
// (either direction) carries the transform "vex-dh-p256".
QSet<QString> sealedHistoryPeers(const AccountDocument& document, const QString& ownUserId);

}  // namespace dh_state
}  // namespace tarvo
