#pragma once

#include <QCoroFwd>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace tarvo {

class ReliableClient;
class SecretBytes;
class SecureStore;

// Storage names of the encrypted drafts.
namespace draft_keys {
// Module of the account document; {} when there are no drafts, else
//   {"body":"<Base64 of AES-256-GCM ciphertext and 16-byte tag>","nonce":"<Base64 of 12 bytes>"}
// The plaintext is the compact UTF-8 JSON of the drafts object; the additional
// data is the UTF-8 account identity text.
inline constexpr char kModule[] = "local-drafts-v1";
inline constexpr char kBody[] = "body";
inline constexpr char kNonce[] = "nonce";
// Secure-store key: this prefix and the account identity digest (64 lower-case
// hex characters); value: standard Base64 of the 32 raw key bytes.
inline constexpr char kStoreKeyPrefix[] = "tarvo-drafts-";
}  // namespace draft_keys

namespace detail {
struct LocalDraftsState;
}

// Keeps one account's unsent drafts across restarts, encrypted with a key from
// the secure store that belongs to the account identity, so the drafts of one
// account cannot be opened under another. The drafts object's content belongs
// to the chat screen.
class LocalDrafts {
public:
    // client and store must outlive every operation under way.
    LocalDrafts(ReliableClient& client, const QString& serverIdentity, SecureStore& store);
    ~LocalDrafts();

    // The account identity text the drafts are bound to.
    QString identity() const;
    // The secure-store key of the drafts key.
    QString storeKey() const;

    // The stored drafts object, {} when none is stored (no key is read or
    // made then). Reads the module as it is now, not after pending saves.
    // Throws StateError("Draft key unavailable") when the key is missing,
    // FormatError for a damaged module and crypto::AuthenticationError for one
    // written under another identity or changed.
    QCoro::Task<nlohmann::ordered_json> load();

    // Encrypts and stores drafts (a JSON object) as the module. drafts is
    // encoded at once; saves run one after another in call order, and a
    // failed one fails only its own future. An empty object is stored as {}
    // without any key. Throws ArgumentError for drafts that are not an object.
    QCoro::Task<void> save(nlohmann::ordered_json drafts);

    // The drafts key: cached, else read from the secure store; with create,
    // made and stored when there is none. A stored text that is not Base64 of
    // exactly 32 bytes fails (FormatError) and is neither cached nor replaced.
    // Throws StateError("Draft key unavailable") without create and key.
    QCoro::Task<std::shared_ptr<const SecretBytes>> key(bool create = false);

private:
    std::shared_ptr<detail::LocalDraftsState> m_state;
};

}  // namespace tarvo
