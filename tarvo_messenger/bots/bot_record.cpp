/*
 * Field reads go straight to one immutable JSON tree held by the record: a getter looks its key up
 * when called and turns a missing or mistyped value into a default instead of throwing. The two
 * active checks join the bot's own switch, a processor's switch and a permission, and the status
 * texts are built from those getters rather than from raw JSON. Only the constructor rejects
 * input, so later code can rely on having an object to search.
 */
#include "tarvo_messenger/bots/bot_record.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_keys.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using nlohmann::ordered_json;
namespace k = bot_keys;

namespace {

// The result points into json itself, so it is valid only while that tree lives.
const ordered_json* objectAt(const ordered_json& json, const char* key) {
    const ordered_json* value = optionalValue(json, key);
    return value && value->is_object() ? value : nullptr;
}

QString textAt(const ordered_json& json, const char* key) {
    const ordered_json* value = optionalValue(json, key);
    return value && value->is_string() ? fromStd(value->get<std::string>()) : QString();
}

// The null test has to precede botFlag, which takes a reference. A processor holding "enabled":1
// counts as off, because the number is not a boolean.
bool active(const BotRecord& record, const ordered_json* processor, const char* permission) {
    return record.enabled() && processor && botFlag(*processor, k::kEnabled) && record.hasPermission(permission);
}

// Placeholder of the pending and retrying texts: the HTTP status, or a word when there is none.
QString statusArgument(const BotRecord& record, const char* noStatusKey) {
    // A stored 503 gives "503"; a missing, fractional or zero status arrives here as 0 and gives
    // the word.
    const qint64 status = record.httpStatus();
    return status == 0 ? l10n::tr(noStatusKey) : QString::number(status);
}

}  // namespace

// The type is checked before the copy is made, so a constructed record holds a non-null object,
// which the getters dereference unchecked. Copies of a record share this const tree, and processor
// pointers taken from one stay valid while any copy remains. A moved-from record has no tree and
// must not be read.
BotRecord::BotRecord(const ordered_json& json) {
    if (!json.is_object()) throw FormatError("Invalid bot record");
    m_json = std::make_shared<const ordered_json>(json);
}

QString BotRecord::id() const {
    return textAt(*m_json, k::kId);
}

QString BotRecord::name() const {
    return textAt(*m_json, k::kName);
}

QString BotRecord::url() const {
    return textAt(*m_json, k::kUrl);
}

QStringList BotRecord::chatIds() const {
    return botTextList(*m_json, k::kChatIds);
}

bool BotRecord::allPersonalChats() const {
    return botFlag(*m_json, k::kAllPersonalChats);
}

bool BotRecord::enabled() const {
    return botFlag(*m_json, k::kEnabled);
}

bool BotRecord::autoConnect() const {
    return botFlag(*m_json, k::kAutoConnect);
}

bool BotRecord::allowBots() const {
    return botFlag(*m_json, k::kAllowBots);
}

bool BotRecord::connectionPending() const {
    return botFlag(*m_json, k::kConnectionPending);
}

// Unlike botFlag, this keeps a stored false apart from a missing or mistyped key.
std::optional<bool> BotRecord::flag(const char* key) const {
    const ordered_json* value = optionalValue(*m_json, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// A key holding something other than a list, such as a number, gives an empty list and not none.
std::optional<QStringList> BotRecord::permissions() const {
    if (!optionalValue(*m_json, k::kPermissions)) return std::nullopt;
    return botTextList(*m_json, k::kPermissions);
}

bool BotRecord::hasPermission(const char* key) const {
    return botTextList(*m_json, k::kPermissions).contains(QString::fromLatin1(key));
}

qint64 BotRecord::httpStatus() const {
    const ordered_json* value = optionalValue(*m_json, k::kHttpStatus);
    if (!value || !value->is_number_integer()) return 0;
    // The library keeps unsigned and signed integers apart. An unsigned value above
    // 9223372036854775807 would turn negative in a qint64, so it reads as 0, the same as no
    // status.
    if (value->is_number_unsigned()) {
        const auto status = value->get<std::uint64_t>();
        return status > std::uint64_t(std::numeric_limits<qint64>::max()) ? 0 : qint64(status);
    }
    return value->get<std::int64_t>();
}

QString BotRecord::status() const {
    return textAt(*m_json, k::kStatus);
}

const ordered_json* BotRecord::incomingProcessor() const {
    return objectAt(*m_json, k::kIncomingProcessor);
}

const ordered_json* BotRecord::outgoingProcessor() const {
    return objectAt(*m_json, k::kOutgoingProcessor);
}

bool BotRecord::incomingActive() const {
    return active(*this, incomingProcessor(), k::kProcessIncoming);
}

bool BotRecord::outgoingActive() const {
    return active(*this, outgoingProcessor(), k::kProcessOutgoing);
}

QStringList botPermissionKeys() {
    QStringList keys;
    for (const char* key : k::kPermissionKeys) keys.append(QString::fromLatin1(key));
    return keys;
}

bool isBotPermission(const QString& key) {
    return botPermissionKeys().contains(key);
}

QList<std::pair<QString, QString>> botPermissionLabels() {
    QList<std::pair<QString, QString>> labels;
    // The bound comes from the key array alone, so the label array must be at least as long and in
    // the same order. Index 6, for example, pairs "audio.read" with "s213".
    for (std::size_t i = 0; i < std::size(k::kPermissionKeys); ++i) {
        labels.append({QString::fromLatin1(k::kPermissionKeys[i]), l10n::tr(k::kPermissionLabelKeys[i])});
    }
    return labels;
}

// The order of the tests decides the text: a switched-off bot gets s228 even while its connection
// is pending, and a pending one gets s229 whatever its status word says. "connected" counts only
// with auto-connect on; without it, a bot that has chats falls through to s236.
QString botStatus(const BotRecord& record) {
    if (!record.enabled()) return l10n::tr("s228");
    if (record.connectionPending()) return l10n::tr("s229", {statusArgument(record, "waiting")});
    const QString status = record.status();
    if (record.autoConnect() && status == QLatin1StringView(k::kStatusConnected)) return l10n::tr("s230");
    // With no chat to serve, the delivery words below are not consulted; the text depends on
    // whether any permission is listed, known to the client or not.
    if (record.chatIds().isEmpty() && !record.allPersonalChats()) {
        const std::optional<QStringList> permissions = record.permissions();
        return l10n::tr(!permissions || permissions->isEmpty() ? "s231" : "s232");
    }
    if (status == QLatin1StringView(k::kStatusDelivered)) return l10n::tr("s233");
    if (status == QLatin1StringView(k::kStatusRetrying))
        return l10n::tr("s234", {statusArgument(record, "no_response")});
    if (status == QLatin1StringView(k::kStatusWaiting)) return l10n::tr("s235");
    // Reached by an empty status and by words the client does not know.
    return l10n::tr("s236");
}

QString botProcessingStatus(const BotRecord& record) {
    const auto line = [](const char* directionKey, bool on) {
        return l10n::tr(directionKey) + QStringLiteral(": ") + l10n::tr(on ? "tools_enabled" : "tools_disabled");
    };
    // The combined checks are used here, so a disabled bot shows both directions as off even if
    // its processors are switched on.
    return line("incoming_enable", record.incomingActive()) + QStringLiteral(" \u00b7 ") +
           line("outgoing_enable", record.outgoingActive());
}

QStringList botTextList(const ordered_json& object, const char* key) {
    QStringList texts;
    const ordered_json* value = optionalValue(object, key);
    if (!value || !value->is_array()) return texts;
    for (const ordered_json& item : *value) {
        // Order and duplicates are kept: ["a",1,"b","a"] reads as a, b, a.
        if (item.is_string()) texts.append(fromStd(item.get<std::string>()));
    }
    return texts;
}

bool botFlag(const ordered_json& object, const char* key) {
    const ordered_json* value = optionalValue(object, key);
    // The type test guards get<bool>(), which throws on other types; "true" as text therefore
    // reads false.
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace tarvo
