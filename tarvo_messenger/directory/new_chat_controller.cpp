/*
 * Runs the new-chat dialog's creation request and publishes its state. create() marks the state
 * busy, awaits the directory with the id drawn in the constructor, and on failure clears busy and
 * sets an error key; while busy, setMode() changes nothing.
 */
#include "tarvo_messenger/directory/new_chat_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <exception>

#include "tarvo_messenger/directory_controller.h"

namespace tarvo {

NewChatController::NewChatController(DirectoryController& directory, QObject* parent)
    : QObject(parent), m_directory(directory), m_chatId(DirectoryController::newId()) {}

void NewChatController::setState(NewChatState state) {
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

void NewChatController::setMode(const QString& mode) {
    if (m_state.busy) return;
    NewChatState next = m_state;
    next.mode = mode;
    setState(std::move(next));
}

QCoro::Task<std::optional<QString>> NewChatController::create(QString recipient, QString title) {
    QPointer<NewChatController> self(this);
    NewChatState busy = m_state;
    busy.busy = true;
    busy.errorKey.clear();
    setState(busy);
    std::optional<QString> key;
    try {
        key = co_await m_directory.createChat(m_chatId, recipient.trimmed(), m_state.mode, title.trimmed());
    } catch (const std::exception&) {
        key.reset();  // every failure reads "could not be created"; the id stays for a retry
    }
    // The controller may have been destroyed during the await, so no member is touched after it
    // before this check. After a success busy stays true and mode changes stay ignored.
    if (!self) co_return std::nullopt;
    if (!key) {
        NewChatState failed = m_state;
        failed.busy = false;
        failed.errorKey = QStringLiteral("s277");
        setState(std::move(failed));
    }
    co_return key;
}

}  // namespace tarvo
