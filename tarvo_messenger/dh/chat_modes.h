#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

class ReliableClient;

// How a chat's messages are sealed: not at all (the server can read them),
// with Diffie-Hellman keys or with one-time pads.
enum class ChatMode { Cloud, Dh, Otp };

// The "mode" of a chat record.
inline constexpr char kModeCloud[] = "cloud";
inline constexpr char kModeDh[] = "dh";
inline constexpr char kModeOtp[] = "otp";

// The chat modes of one account, read from the chat records of the
// directory's module ("chats" of "directory-v1"). The records are copied out
// of the account document at most once per client revision.
class ChatModes {
public:
    explicit ChatModes(const ReliableClient& client);
    ~ChatModes();

    // Chat id -> chat record as the directory stored it; empty when none.
    const nlohmann::ordered_json& records();

    // The mode of a chat between the user and peerId; nullopt for an empty
    // chat id (a direct conversation without server chat). Throws DhError
    // (kind keys): s151 for a group or channel that is not "cloud", s152 for
    // no record or other participants, s153 for an unknown mode.
    std::optional<ChatMode> modeFor(const QString& chatId, const QString& peerId);

private:
    const ReliableClient& m_client;
    qint64 m_recordsRevision = -1;
    std::unique_ptr<nlohmann::ordered_json> m_records;
};

}  // namespace tarvo
