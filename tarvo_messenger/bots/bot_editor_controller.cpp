/*
 * Keeps the form behind creating or editing a bot and turns it into one save request. The
 * constructor fills a BotEditorState from the bot record, the action link or defaults; setters
 * then change it, and publish() hands the whole state to listeners through stateChanged. save()
 * runs validate(), settles the id, gathers the client context, builds a draft() and awaits
 * saveBot(), while the busy flag bars a second run. Timeouts and priorities stay as typed text
 * until validation and drafting parse them. botChatChoices() supplies the chats against which ids
 * from a link are checked.
 */
#include "tarvo_messenger/bots/bot_editor_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/bots/bot_keys.h"
#include "tarvo_messenger/dh/chat_modes.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory_controller.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;
using nlohmann::ordered_json;
namespace k = bot_keys;
namespace lk = bot_link_keys;

namespace {

constexpr int kShortIdLength = 6;
// Both ends of these ranges are allowed: a timeout of 100 or 5000 passes processorValid(), 99 or
// 5001 fails.
constexpr qint64 kMinTimeoutMs = 100;
constexpr qint64 kMaxTimeoutMs = 5000;
constexpr qint64 kMinPriority = 0;
constexpr qint64 kMaxPriority = 10000;
// BotProcessorFields repeats these two defaults as the strings "3000" and "100", so a change here
// has to be made there as well.
constexpr qint64 kDefaultTimeoutMs = 3000;
constexpr qint64 kDefaultPriority = 100;

const QString kSeparator = u" \u00b7 "_s;

// A whole decimal number, optionally negative; none for anything else.
std::optional<qint64> wholeNumber(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    // A number too large for qint64 clears ok, so overflow gives none instead of a clamped value.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    // toLongLong() also accepts surrounding spaces and a plus sign, so each character is checked
    // again: "-5" passes, " 5" and "+5" do not.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isDigit() || (i == 0 && text[i] == u'-'))) return std::nullopt;
    }
    return value;
}

// An https URI with a host; the text already trimmed.
bool isHttpsUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty();
}

void addUnique(QStringList& set, const QString& value) {
    if (!set.contains(value)) set.append(value);
}

// Keeps the first of each value in its original order: a, b, a becomes a, b.
QStringList unique(const QStringList& values) {
    QStringList set;
    for (const QString& value : values) addUnique(set, value);
    return set;
}

// Repeating the same call changes nothing. Switching a value off and on again moves it to the end,
// since the lists keep insertion order.
void toggle(QStringList& set, const QString& value, bool on) {
    if (on) {
        addUnique(set, value);
    } else {
        set.removeAll(value);
    }
}

// Takes the first source that yields an integer: the record, the link, then the fallback. A record
// value of another type is passed over. No range is checked, so a stored 9000 is shown as it is
// and fails validation only if the processor is enabled.
QString numberText(const ordered_json* config, const char* key, const std::optional<ActionLink>& link,
                   QLatin1StringView linkKey, qint64 fallback) {
    if (config) {
        const ordered_json* value = optionalValue(*config, key);
        if (value && value->is_number_integer()) return QString::number(value->get<qint64>());
    }
    if (link) {
        if (const std::optional<qint64> number = wholeNumber(link->value(linkKey))) return QString::number(*number);
    }
    return QString::number(fallback);
}

// Holds what differs between the two directions so that initialFields() can serve both; inside the
// record, both processor objects use the same key names.
struct DirectionKeys {
    const char* permission = nullptr;
    QLatin1StringView url;
    QLatin1StringView scope;
    QLatin1StringView chatId;
    QLatin1StringView timeout;
    QLatin1StringView priority;
};

const DirectionKeys kIncomingKeys{k::kProcessIncoming, lk::kIncomingUrl,     lk::kIncomingScope,
                                  lk::kIncomingChatId, lk::kIncomingTimeout, lk::kIncomingPriority};
const DirectionKeys kOutgoingKeys{k::kProcessOutgoing, lk::kOutgoingUrl,     lk::kOutgoingScope,
                                  lk::kOutgoingChatId, lk::kOutgoingTimeout, lk::kOutgoingPriority};

// An edited bot reads only its own processor object, and a new bot only the link. With neither,
// the fields stay off and empty, with the default numbers.
BotProcessorFields initialFields(const ordered_json* config, bool newBot, const std::optional<ActionLink>& link,
                                 const DirectionKeys& keys, const QList<BotChatChoice>& chats, bool outgoing) {
    BotProcessorFields fields;
    fields.hadConfig = config != nullptr;
    const bool fromLink = newBot && link.has_value();
    if (config && botFlag(*config, k::kEnabled)) {
        fields.enabled = true;
    } else if (fromLink) {
        // A link has no separate switch here: carrying a URL for this direction is what turns the
        // processor on.
        fields.enabled = !link->value(keys.url).isEmpty();
    }
    if (config && botFlag(*config, k::kAllPersonalChats)) {
        fields.all = true;
    } else if (fromLink) {
        fields.all = link->value(keys.scope) == lk::kAllPersonal;
    }
    if (config && optionalValue(*config, k::kChatIds)) {
        // Ids from the record are not matched against the known chats, so one that the editor
        // cannot show still survives a save.
        fields.chats = unique(botTextList(*config, k::kChatIds));
    } else if (fromLink) {
        // Ids from a link count only if they name a chat of this account that suits the direction.
        // A channel where the viewer is a plain member is accepted for incoming and dropped for
        // outgoing.
        for (const QString& id : link->values(keys.chatId)) {
            for (const BotChatChoice& chat : chats) {
                if (chat.id == id && (outgoing ? chat.outgoingEligible() : chat.incomingEligible())) {
                    addUnique(fields.chats, id);
                }
            }
        }
    }
    const ordered_json* url = config ? optionalValue(*config, k::kUrl) : nullptr;
    if (url && url->is_string()) {
        fields.url = fromStd(url->get<std::string>());
    } else if (fromLink) {
        fields.url = link->value(keys.url);
    }
    // A named empty optional lets both branches below yield a reference, so the link is not
    // copied; it has to outlive numbers.
    const std::optional<ActionLink> noLink;
    const std::optional<ActionLink>& numbers = newBot ? link : noLink;
    fields.timeout = numberText(config, k::kTimeoutMs, numbers, keys.timeout, kDefaultTimeoutMs);
    fields.priority = numberText(config, k::kPriority, numbers, keys.priority, kDefaultPriority);
    return fields;
}

// Validation of one enabled processor (step 2 of the save rules).
bool processorValid(const BotProcessorFields& fields, const QStringList& permissions, const char* permission) {
    // A disabled processor passes whatever its inputs hold, so half-typed text in a section that
    // is off does not block saving.
    if (!fields.enabled) return true;
    const std::optional<qint64> timeout = wholeNumber(fields.timeout);
    const std::optional<qint64> priority = wholeNumber(fields.priority);
    // The permission has to be granted as well as the switch set. Each number is tested for
    // presence before it is dereferenced, so this order matters.
    return permissions.contains(QString::fromLatin1(permission)) && isHttpsUrl(fields.url.trimmed()) && timeout &&
           *timeout >= kMinTimeoutMs && *timeout <= kMaxTimeoutMs && priority && *priority >= kMinPriority &&
           *priority <= kMaxPriority && (fields.all || !fields.chats.isEmpty());
}

// The fallbacks matter for a disabled processor, whose text was not validated: a timeout of "abc"
// is sent as 3000. An enabled one has already been proved to parse.
BotProcessorConfig processorConfig(const BotProcessorFields& fields) {
    BotProcessorConfig config;
    config.enabled = fields.enabled;
    config.url = fields.url.trimmed();
    config.timeoutMs = wholeNumber(fields.timeout).value_or(kDefaultTimeoutMs);
    config.priority = wholeNumber(fields.priority).value_or(kDefaultPriority);
    config.allPersonalChats = fields.all;
    config.chatIds = fields.chats;
    return config;
}

}  // namespace

bool BotChatChoice::community() const {
    return type == QLatin1StringView(directory_keys::kTypeGroup) ||
           type == QLatin1StringView(directory_keys::kTypeChannel);
}

bool BotChatChoice::personal() const {
    // Any type other than group or channel counts as personal, including the empty text left by a
    // record without a type.
    return mode == QLatin1StringView(kModeCloud) && !community();
}

bool BotChatChoice::incomingEligible() const {
    // An empty role on a group or channel means the viewer does not belong to it, which rules it
    // out; personal chats need no role.
    return mode == QLatin1StringView(kModeCloud) && (!community() || !viewerRole.isEmpty());
}

bool BotChatChoice::outgoingEligible() const {
    if (!incomingEligible()) return false;
    // community() admits just two types, so a community that is not a group is a channel. A plain
    // member of a group is eligible, a plain member of a channel is not.
    const bool channel = community() && type != QLatin1StringView(directory_keys::kTypeGroup);
    const bool manages = viewerRole == QLatin1StringView(directory_keys::kRoleOwner) ||
                         viewerRole == QLatin1StringView(directory_keys::kRoleAdmin);
    return !channel || manages;
}

QString BotChatChoice::personalLabel() const {
    return peerName + kSeparator + (title.isEmpty() ? id.left(kShortIdLength) : title);
}

QString BotChatChoice::processorLabel() const {
    return title + kSeparator + id;
}

QList<BotChatChoice> botChatChoices(DirectoryController& directory) {
    QList<BotChatChoice> choices;
    // A missing or non-text value becomes an empty string, so the eligibility tests can compare
    // without checking for null.
    const auto text = [](const ordered_json& record, const char* key) {
        const ordered_json* value = optionalValue(record, key);
        return value && value->is_string() ? fromStd(value->get<std::string>()) : QString();
    };
    // A stored record of the wrong shape is left out rather than keeping the editor closed.
    std::shared_ptr<const ChatRecords> records;
    try {
        records = directory.records();
    } catch (const Error&) {
        // If the records cannot be read at all, the editor still opens, with no chats to tick.
        return choices;
    }
    for (const QString& id : records->ids()) {
        const ordered_json* record = records->find(id);
        if (!record || !record->is_object()) continue;
        BotChatChoice choice;
        choice.id = id;
        choice.title = text(*record, directory_keys::kTitle);
        choice.mode = text(*record, directory_keys::kMode);
        choice.type = text(*record, directory_keys::kType);
        choice.viewerRole = text(*record, directory_keys::kViewerRole);
        // Only personal chats need a peer name. If the lookup throws an Error, this one chat is
        // skipped and the loop goes on.
        if (choice.personal()) {
            try {
                const ChatEntry entry = directory.entry(u"@"_s + id);
                choice.peerName = directory.name(entry.peer);
            } catch (const Error&) {
                continue;
            }
        }
        choices.append(choice);
    }
    return choices;
}

// m_link has to test m_bot and not the parameter, which is already moved from and would still
// report a value. This relies on m_bot being declared before m_link.
BotEditorController::BotEditorController(std::optional<BotRecord> bot, std::optional<ActionLink> link,
                                         ApiTransport& transport, QList<BotChatChoice> chats,
                                         BotContextSource clientContext, QObject* parent)
    : QObject(parent),
      m_bot(std::move(bot)),
      // Only a new bot is prefilled from a link.
      m_link(m_bot ? std::nullopt : std::move(link)),
      m_transport(transport),
      m_chats(std::move(chats)),
      m_clientContext(std::move(clientContext)) {
    // An empty object stands in for the record of a new bot, so the lookups below find no key and
    // fall through to the link or the default.
    const ordered_json empty = ordered_json::object();
    const ordered_json& record = m_bot ? m_bot->json() : empty;
    const auto has = [&record](const char* key) { return optionalValue(record, key) != nullptr; };
    const auto text = [&record](const char* key) {
        const ordered_json* value = optionalValue(record, key);
        return value && value->is_string() ? std::optional<QString>(fromStd(value->get<std::string>())) : std::nullopt;
    };
    const bool newBot = isNew();

    // The fallback applies when the key is missing or not text; a name stored as empty stays
    // empty.
    m_state.name = text(k::kName).value_or(m_link ? m_link->value(lk::kName) : QString());
    m_state.url = text(k::kUrl).value_or(m_link ? m_link->value(lk::kUrl) : QString());
    if (const std::optional<QString> id = text(k::kId); id && !id->isEmpty()) m_state.id = id;
    if (has(k::kChatIds)) {
        m_state.selected = unique(botTextList(record, k::kChatIds));
    } else if (m_link) {
        // Only personal chats of this account can be preselected by a link; unknown ids and
        // communities are dropped.
        for (const QString& id : m_link->values(lk::kChatId)) {
            for (const BotChatChoice& chat : m_chats) {
                if (chat.id == id && chat.personal()) addUnique(m_state.selected, id);
            }
        }
    }
    m_state.allPersonalChats =
        botFlag(record, k::kAllPersonalChats) || (m_link && m_link->value(lk::kScope) == lk::kAllPersonal);
    // A record without this flag is shown as enabled, so opening and saving such a bot does not
    // switch it off.
    m_state.enabled = m_bot ? m_bot->flag(k::kEnabled).value_or(true) : true;
    m_state.autoConnect = newBot || botFlag(record, k::kAutoConnect);
    m_state.allowBots = botFlag(record, k::kAllowBots);
    if (has(k::kPermissions)) {
        m_state.permissions = unique(botTextList(record, k::kPermissions));
    } else if (m_link) {
        // Keys that are not bot permissions never enter the form; the dialog lists them through
        // unknownPermissions().
        for (const QString& key : m_link->values(lk::kPermission)) {
            if (isBotPermission(key)) addUnique(m_state.permissions, key);
        }
    }
    const ordered_json* incoming = m_bot ? m_bot->incomingProcessor() : nullptr;
    const ordered_json* outgoing = m_bot ? m_bot->outgoingProcessor() : nullptr;
    m_state.incoming = initialFields(incoming, newBot, m_link, kIncomingKeys, m_chats, false);
    m_state.outgoing = initialFields(outgoing, newBot, m_link, kOutgoingKeys, m_chats, true);
}

QStringList BotEditorController::unknownPermissions() const {
    return m_link ? m_link->unknownPermissions() : QStringList();
}

// Returns a reference into m_state, so writing through it changes the form at once, but listeners
// hear of it only when the caller runs publish().
BotProcessorFields& BotEditorController::fields(BotDirection direction) {
    return direction == BotDirection::Incoming ? m_state.incoming : m_state.outgoing;
}

// The text setters do not publish: the input already shows what was typed, and the dialog's
// render() does not rewrite line edits.
void BotEditorController::setName(const QString& name) {
    m_state.name = name;
}

void BotEditorController::setUrl(const QString& url) {
    m_state.url = url;
}

void BotEditorController::setAutoConnect(bool on) {
    m_state.autoConnect = on;
    publish();
}

void BotEditorController::setEnabled(bool on) {
    m_state.enabled = on;
    publish();
}

void BotEditorController::setAllowBots(bool on) {
    m_state.allowBots = on;
    publish();
}

// The single choices in selected are left alone, so they reappear when this is switched off again.
void BotEditorController::setAllPersonalChats(bool on) {
    m_state.allPersonalChats = on;
    publish();
}

void BotEditorController::setSelected(const QString& chatId, bool on) {
    toggle(m_state.selected, chatId, on);
    publish();
}

void BotEditorController::setPermission(const QString& key, bool on) {
    toggle(m_state.permissions, key, on);
    // An enabled processor without its permission fails validation, and the dialog hides its
    // section, leaving the user no switch to correct it. Granting the permission again does not
    // turn the processor back on.
    if (!on && key == QLatin1StringView(k::kProcessIncoming)) m_state.incoming.enabled = false;
    if (!on && key == QLatin1StringView(k::kProcessOutgoing)) m_state.outgoing.enabled = false;
    publish();
}

void BotEditorController::setProcessorEnabled(BotDirection direction, bool on) {
    fields(direction).enabled = on;
    publish();
}

void BotEditorController::setProcessorAll(BotDirection direction, bool on) {
    fields(direction).all = on;
    publish();
}

void BotEditorController::setProcessorChat(BotDirection direction, const QString& chatId, bool on) {
    toggle(fields(direction).chats, chatId, on);
    publish();
}

void BotEditorController::setProcessorUrl(BotDirection direction, const QString& url) {
    fields(direction).url = url;
}

void BotEditorController::setProcessorTimeout(BotDirection direction, const QString& text) {
    fields(direction).timeout = text;
}

void BotEditorController::setProcessorPriority(BotDirection direction, const QString& text) {
    fields(direction).priority = text;
}

// Processors are checked before the bot's own fields, so if both are wrong the processor's error
// is the one shown.
std::optional<QString> BotEditorController::validate(const BotEditorState& state, bool newBot) {
    if (!processorValid(state.incoming, state.permissions, k::kProcessIncoming)) return u"incoming_invalid"_s;
    if (!processorValid(state.outgoing, state.permissions, k::kProcessOutgoing)) return u"outgoing_invalid"_s;
    const QString url = state.url.trimmed();
    // A webhook URL may be empty only while no chat scope is chosen. A new bot also needs a scope
    // or a permission: a name with one permission passes, a name alone does not. An edited bot may
    // have neither. The limit counts selected even when all personal chats are on, so 100 ids pass
    // and 101 fail.
    const bool valid =
        !state.name.trimmed().isEmpty() && (url.isEmpty() || isHttpsUrl(url)) &&
        ((state.selected.isEmpty() && !state.allPersonalChats) || !url.isEmpty()) &&
        (!newBot || state.allPersonalChats || !state.selected.isEmpty() || !state.permissions.isEmpty()) &&
        state.selected.size() <= kMaxBotChats;
    if (!valid) return u"s249"_s;
    return std::nullopt;
}

BotDraft BotEditorController::draft(const BotEditorState& state, const QString& id, bool hadIncoming,
                                    bool hadOutgoing) {
    BotDraft draft;
    // A processor goes when it is on, or to switch off one the record had.
    if (state.incoming.enabled || hadIncoming) draft.incoming = processorConfig(state.incoming);
    // Switching off a stored processor thus sends it with enabled false, while a bot that never
    // had one and leaves it off sends nothing for it.
    if (state.outgoing.enabled || hadOutgoing) draft.outgoing = processorConfig(state.outgoing);
    draft.id = id;
    draft.name = state.name.trimmed();
    draft.url = state.url.trimmed();
    draft.chatIds = state.selected;
    draft.allPersonalChats = state.allPersonalChats;
    draft.enabled = state.enabled;
    draft.allowBots = state.allowBots;
    draft.permissions = state.permissions;
    draft.autoConnect = state.autoConnect;
    return draft;
}

QCoro::Task<void> BotEditorController::save() {
    // A QCoro task runs at once up to its first suspension, so busy is set before control returns
    // and a second click ends here.
    if (m_state.busy) co_return;
    if (const std::optional<QString> invalid = validate(m_state, isNew())) {
        m_state.error = invalid;
        publish();
        co_return;
    }
    // The id is made once, so a retry after a lost reply cannot create a second bot.
    if (!m_state.id) m_state.id = DirectoryController::newId();
    // The controller can be destroyed during either await. The pointer lives in the coroutine
    // frame and turns null then, so it has to be tested after each resume before any member is
    // touched.
    QPointer<BotEditorController> self(this);
    m_state.busy = true;
    m_state.error.reset();
    publish();
    std::optional<QString> error;
    std::optional<ordered_json> reply;
    try {
        QCoro::Task<TextMap> gathering = m_clientContext();
        const TextMap context = co_await std::move(gathering);
        if (!self) co_return;
        // The form is read after the context has arrived, so changes made during that wait would
        // be sent; the dialog disables its inputs meanwhile.
        const BotDraft values = draft(m_state, *m_state.id, m_state.incoming.hadConfig, m_state.outgoing.hadConfig);
        QCoro::Task<ordered_json> sending = saveBot(m_transport, isNew(), botEditorBody(values, context));
        reply = co_await std::move(sending);
    } catch (const ApiException& failure) {
        // Status 403 has its own message; other statuses and other standard exceptions share s251,
        // whichever of the two awaits threw.
        error = failure.status() == 403 ? u"s250"_s : u"s251"_s;
    } catch (const std::exception&) {
        error = u"s251"_s;
    }
    // Failures arrive here too, and the controller may have gone before the request failed.
    if (!self) co_return;
    m_state.busy = false;
    m_state.error = error;
    publish();
    // Emitted last, once busy is cleared and published, because the dialog closes on it. After a
    // failure there is no reply, and the form keeps its id for the next try.
    if (reply) Q_EMIT saved(*reply);
}

void BotEditorController::publish() {
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
