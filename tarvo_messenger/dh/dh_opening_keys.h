#pragma once

#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "message_pipeline/dh/dh_identity.h"
#include "tarvo_messenger/dh/chat_modes.h"

namespace tarvo {

class DhTransform;
class OtpController;

// What opening a stored message reads of the key controller's state, and the
// one event it reports back. The key controller implements it; the opener
// sees nothing else of it.
class DhOpeningKeys {
public:
    virtual QString ownUserId() const = 0;
    // Chat id -> chat record of the directory.
    virtual const nlohmann::ordered_json& chatRecords() = 0;
    virtual std::optional<ChatMode> modeFor(const QString& chatId, const QString& peerId) = 0;
    virtual OtpController& otp() const = 0;

    virtual const std::optional<DhIdentity>& identity() const = 0;
    virtual const std::map<QString, DhIdentity>& archivedIdentities() const = 0;
    virtual std::optional<QString> ownPublic() const = 0;
    virtual bool enabled(const QString& peerId) const = 0;
    virtual bool hasEncryptedHistory(const QString& peerId) const = 0;
    virtual std::optional<QString> pinnedKey(const QString& peerId) const = 0;
    virtual QStringList previousPeerKeys(const QString& peerId) const = 0;
    // The transform that opens a message between identity and peerKey.
    virtual std::shared_ptr<DhTransform> transformFor(const QString& peerId, const QString& chatId,
                                                      const QString& peerKey, const DhIdentity& identity) const = 0;

    // A message was opened with notification on.
    virtual void notifyReadable(const nlohmann::ordered_json& message) = 0;

protected:
    ~DhOpeningKeys() = default;
};

}  // namespace tarvo
