#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

namespace tarvo {

// One of the user's server-side bots as the server lists it: a copy of the
// JSON object, kept whole so that a toggle can send its keys back unchanged.
// Readers are lenient: a key that is absent or of another JSON type reads as
// its default, so no record the server sends makes a screen fail.
class BotRecord {
public:
    // Throws FormatError("Invalid bot record") when json is not an object.
    explicit BotRecord(const nlohmann::ordered_json& json);

    const nlohmann::ordered_json& json() const { return *m_json; }

    QString id() const;
    QString name() const;
    QString url() const;
    QStringList chatIds() const;
    // The flags read true only when they are the JSON value true.
    bool allPersonalChats() const;
    bool enabled() const;
    bool autoConnect() const;
    bool allowBots() const;
    bool connectionPending() const;
    // A boolean key as stored, none when absent or not a boolean.
    std::optional<bool> flag(const char* key) const;
    // The permissions in stored order; none when the key is absent.
    std::optional<QStringList> permissions() const;
    bool hasPermission(const char* key) const;
    // 0 when absent or not a whole number.
    qint64 httpStatus() const;
    QString status() const;
    // The processor configuration object, nullptr when absent or not an object.
    const nlohmann::ordered_json* incomingProcessor() const;
    const nlohmann::ordered_json* outgoingProcessor() const;
    // The bot is on, the direction's processor is on and its permission is granted.
    bool incomingActive() const;
    bool outgoingActive() const;

private:
    std::shared_ptr<const nlohmann::ordered_json> m_json;
};

// The eight permission keys in their fixed order.
QStringList botPermissionKeys();
bool isBotPermission(const QString& key);
// The eight permissions in their fixed order with their labels in the current
// language (translated at every call).
QList<std::pair<QString, QString>> botPermissionLabels();

// The bot list's status text of a record (first matching rule).
QString botStatus(const BotRecord& record);
// "<incoming>: <on/off> · <outgoing>: <on/off>" in the current language.
QString botProcessingStatus(const BotRecord& record);

// Lenient readers shared with the editor: a list of texts (non-texts skipped,
// absent or not a list: empty) and a flag that is exactly true.
QStringList botTextList(const nlohmann::ordered_json& object, const char* key);
bool botFlag(const nlohmann::ordered_json& object, const char* key);

}  // namespace tarvo
