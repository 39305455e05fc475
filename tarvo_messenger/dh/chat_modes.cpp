/*
 * Tells how a chat's messages are sealed, going by the directory's chat records. records() keeps a
 * copy of them and renews it when the client's revision has moved. modeFor() looks the chat up in
 * that copy and throws when the record does not settle the mode, so a doubtful record is never
 * taken for an unsealed chat.
 */
#include "tarvo_messenger/dh/chat_modes.h"

#include <nlohmann/json.hpp>

#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh/dh_state.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace keys = directory_keys;

ChatModes::ChatModes(const ReliableClient& client)
    : m_client(client), m_records(std::make_unique<ordered_json>(ordered_json::object())) {}

ChatModes::~ChatModes() = default;

const ordered_json& ChatModes::records() {
    if (m_recordsRevision != m_client.revision()) {
        const ordered_json module = m_client.moduleSnapshot(QString::fromLatin1(keys::kModule));
        const ordered_json* chats = dh_state::object(module, keys::kChats);
        *m_records = chats ? *chats : ordered_json::object();
        m_recordsRevision = m_client.revision();
    }
    // The reference stays bound to m_records, whose contents a later call may replace.
    return *m_records;
}

std::optional<ChatMode> ChatModes::modeFor(const QString& chatId, const QString& peerId) {
    if (chatId.isEmpty()) return std::nullopt;
    const ordered_json* record = dh_state::object(records(), toStd(chatId).c_str());
    const auto field = [record](const char* key) {
        return record ? dh_state::text(*record, key).value_or(QString()) : QString();
    };
    const QString type = field(keys::kType);
    const QString mode = field(keys::kMode);
    // Groups and channels are settled before the participants test, which fits only chats of two;
    // peerId plays no part for them.
    if (record && (type == QLatin1String(keys::kTypeGroup) || type == QLatin1String(keys::kTypeChannel))) {
        if (mode == QLatin1String(kModeCloud)) return ChatMode::Cloud;
        throw DhError(l10n::text("s151"), DhError::Kind::Keys);
    }
    const QString own = m_client.userId();
    const QString creator = field(keys::kCreatorId);
    const QString peer = field(keys::kPeerId);
    // Either side may have created the chat, so the user and peerId are compared both ways round.
    const bool participants = (creator == own && peer == peerId) || (peer == own && creator == peerId);
    if (!record || !participants) throw DhError(l10n::text("s152"), DhError::Kind::Keys);
    if (mode == QLatin1String(kModeCloud)) return ChatMode::Cloud;
    if (mode == QLatin1String(kModeDh)) return ChatMode::Dh;
    if (mode == QLatin1String(kModeOtp)) return ChatMode::Otp;
    // A record without a mode ends here too, since field() gives an empty text for it.
    throw DhError(l10n::text("s153"), DhError::Kind::Keys);
}

}  // namespace tarvo
