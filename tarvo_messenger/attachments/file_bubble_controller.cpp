/*
 * Takes one file message from its record to bytes in memory and publishes its progress as a whole
 * FileBubbleState. refresh() starts openDescriptor(), which fills in name, size and the picture
 * flag; the three user intents go through load(), which decodes the descriptor afresh, asks for
 * consent where needed, downloads when no bytes are held and passes them to the platform action.
 * Both paths are coroutines working on m_state, so after a wait they check that the object still
 * exists before touching a member. m_cacheKey ties a descriptor run to the key state it began
 * with, and m_state.busy keeps a second load() from starting.
 */
#include "tarvo_messenger/attachments/file_bubble_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "engine/method_channels.h"
#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/attachments/attachment_keys.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/encoding/json.h"
#include "tarvo_messenger/attachments/attachment_download.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/server_identity.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = attachment_keys;

constexpr char kNoApp[] = "no_app";

// Rethrows the stored exception to sort it by type. Only a ChannelException whose code is no_app
// gets its own text; one with another code falls out of the try statement and ends at the general
// text like the rest.
QString actionErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChannelException& e) {
        if (e.code() == QLatin1StringView(kNoApp)) return l10n::tr("file_no_app");
    } catch (...) {
    }
    return l10n::tr("file_error");
}

}  // namespace

// Starts no work: the state stays at Opening until the first refresh().
FileBubbleController::FileBubbleController(DhController& dh, FileActions actions, bool autoImages, ordered_json message,
                                           QObject* parent)
    : QObject(parent),
      m_dh(dh),
      m_actions(std::move(actions)),
      m_autoImages(autoImages),
      m_message(std::make_unique<ordered_json>(std::move(message))) {}

// Defined here, where ordered_json is complete, because the unique_ptr members need the full type
// to delete it.
FileBubbleController::~FileBubbleController() = default;

// The other side of the chat: the recipient of a message this account sent, otherwise the sender.
// Chat mode and pinned key are looked up by it.
QString FileBubbleController::peer() const {
    const QString sender = message_record::text(*m_message, account_keys::kSenderId);
    return sender == m_dh.client().userId() ? message_record::text(*m_message, account_keys::kRecipientId) : sender;
}

// Joins what opening the descriptor depends on. With revision 3, an identity and no pinned key the
// result starts with "3:true:null:" and goes on with the message's JSON, so a change in any of the
// four parts gives a new key.
QString FileBubbleController::cacheKey() const {
    const std::optional<QString> pinned = m_dh.pinnedKey(peer());
    return QString::number(m_dh.revision()) + u':' + (m_dh.identity() ? u"true" : u"false") + u':' +
           pinned.value_or(QStringLiteral("null")) + u':' + jsonText(*m_message);
}

void FileBubbleController::refresh() {
    const QString key = cacheKey();
    if (key == m_cacheKey) return;
    // Stored before the launch, so that an older openDescriptor() still waiting finds a different
    // key and leaves the new state alone.
    m_cacheKey = key;
    m_state = FileBubbleState{};
    m_descriptor.reset();
    m_autoTried = false;
    emitState();
    launch(this, openDescriptor(key), {});
}

QCoro::Task<ordered_json> FileBubbleController::decode() {
    QPointer<FileBubbleController> self(this);
    const QString chatId = message_record::text(*m_message, ak::kChatId);
    const std::optional<ChatMode> mode = m_dh.modeFor(chatId, peer());
    // An empty mode differs from both values, so a chat without a known mode is refused here too,
    // before anything is decoded.
    if (mode != ChatMode::Cloud && mode != ChatMode::Dh) throw StateError("File mode");
    const QString text = co_await m_dh.decodeFile(*m_message);
    // The parse below reads m_message, which is gone once the bubble is.
    if (!self) throw ClosedError();
    co_return parseFile(text, mode == ChatMode::Dh, message_record::text(*m_message, account_keys::kAttachmentId));
}

// key is a copy held in the coroutine frame, since refresh() returns while this waits. Success and
// failure are both written only while it still equals m_cacheKey, so the latest refresh() wins.
QCoro::Task<void> FileBubbleController::openDescriptor(QString key) {
    QPointer<FileBubbleController> self(this);
    try {
        const ordered_json descriptor = co_await decode();
        if (!self || key != m_cacheKey) co_return;
        m_state.descriptor = FileBubbleState::Descriptor::Ready;
        m_state.name = requireString(descriptor, ak::kName);
        const qint64 stored = requireInt(descriptor, ak::kSize);
        // A sealed file of 1040 stored bytes is shown as 1040 - 16 = 1024.
        m_state.displaySize = requireBool(descriptor, ak::kEncrypted) ? stored - kSealTagBytes : stored;
        m_state.picture = isPictureName(m_state.name);
    } catch (const DhError& error) {
        if (!self || key != m_cacheKey) co_return;
        m_state.descriptor = FileBubbleState::Descriptor::Failed;
        m_state.descriptorError = error.localizedMessage();
        // Set only for a DhError; the view offers its key button when a step is present.
        m_state.keyStep = error.kind();
    } catch (const std::exception&) {
        if (!self || key != m_cacheKey) co_return;
        m_state.descriptor = FileBubbleState::Descriptor::Failed;
        m_state.descriptorError = l10n::tr("file_error");
    }
    emitState();
    // m_autoTried is cleared by refresh(), so each newly opened descriptor loads its picture
    // unasked at most once.
    if (m_state.descriptor == FileBubbleState::Descriptor::Ready && m_autoImages && m_state.picture && !m_autoTried) {
        m_autoTried = true;
        // After the frame that shows the descriptor.
        QTimer::singleShot(0, this, [this] { view(); });
    }
}

void FileBubbleController::view() {
    launch(this, load(Action::View), {});
}
void FileBubbleController::openExternally() {
    // Calling an empty std::function in load() would throw, so a bubble without an open action
    // ends the request here.
    if (m_actions.open) launch(this, load(Action::Open), {});
}
void FileBubbleController::save() {
    launch(this, load(Action::Save), {});
}

// View needs no consent and is finished once the bytes are in m_state; Open and Save ask first and
// then pass the bytes on. A refusal skips both download and action but still runs to the end,
// where busy is cleared.
QCoro::Task<void> FileBubbleController::load(Action action) {
    // No co_await lies between this test and setting busy, so two clicks on the same thread cannot
    // both get past it.
    if (m_state.busy) co_return;
    QPointer<FileBubbleController> self(this);
    m_state.busy = true;
    m_state.error.clear();
    emitState();
    try {
        ordered_json descriptor = co_await decode();
        if (!self) co_return;
        bool go = true;
        if (action != Action::View) {
            const std::optional<ChatMode> mode = m_dh.modeFor(message_record::text(*m_message, ak::kChatId), peer());
            const bool sealed = requireBool(descriptor, ak::kEncrypted);
            // Asked before the download, so a refusal fetches nothing.
            go = co_await m_actions.confirmExport(sealed, action == Action::Open, mode);
            if (!self) co_return;
        }
        if (go) {
            // Held bytes are reused only while the freshly decoded descriptor has the same JSON
            // text; a Save after a View then needs no second download.
            if (m_descriptor && jsonText(*m_descriptor) != jsonText(descriptor)) m_state.bytes.clear();
            m_descriptor = std::make_unique<ordered_json>(descriptor);
            if (m_state.bytes.isEmpty()) {
                const QString identity = serverIdentity(m_dh.transport().origin());
                QByteArray bytes = co_await downloadFileAttachment(m_dh.transport(), QPointer<QObject>(this),
                                                                   descriptor, *m_message, identity);
                if (!self) co_return;
                m_state.bytes = std::move(bytes);
            }
            const QString name = requireString(descriptor, ak::kName);
            if (action == Action::Open) {
                co_await m_actions.open(m_state.bytes, name);
            } else if (action == Action::Save) {
                co_await m_actions.save(m_state.bytes, name);
            }
            if (!self) co_return;
        }
    } catch (const ClosedError&) {
        // With the bubble still alive, a ClosedError is shown as an ordinary failure.
        if (!self) co_return;
        m_state.error = l10n::tr("file_error");
    } catch (const std::exception&) {
        if (!self) co_return;
        m_state.error = actionErrorText(std::current_exception());
    }
    // Reached after success, refusal and a handled failure alike; without it the bubble would
    // ignore further actions.
    m_state.busy = false;
    emitState();
}

void FileBubbleController::emitState() {
    Q_EMIT stateChanged(m_state);
}

}  // namespace tarvo
