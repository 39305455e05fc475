/*
 * Runs the contact dialog's save, delete and link actions against the directory and publishes
 * progress as a busy flag with an error key. Saving and deleting take the same path: raise busy,
 * await the directory call, make sure the editor still exists, then show the failure or answer
 * true. Every state change passes through setState, which signals real changes alone.
 */
#include "tarvo_messenger/directory/contact_editor.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <exception>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/transport/api_transport.h"

namespace tarvo {

namespace {

constexpr char kChangeFailed[] = "s201";
constexpr char kInvalidLink[] = "action_invalid";

}  // namespace

ContactEditor::ContactEditor(DirectoryController& directory, std::optional<QString> peer, QObject* parent)
    : QObject(parent), m_directory(directory), m_peer(std::move(peer)) {}

bool ContactEditor::canDelete() {
    return m_peer && m_directory.contacts()->contains(*m_peer);
}

QString ContactEditor::savedName() {
    return m_peer ? m_directory.name(*m_peer) : QString();
}

void ContactEditor::setState(ContactEditorState state) {
    // An equal state is dropped, so showing the same error twice in a row emits stateChanged once.
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

void ContactEditor::showError(const QString& key) {
    // Replaces just the error line; a save or delete still in flight keeps its busy mark.
    setState({m_state.busy, key});
}

QCoro::Task<bool> ContactEditor::save(QString id, QString name) {
    QPointer<ContactEditor> self(this);
    setState({true, {}});
    std::exception_ptr failure;
    try {
        co_await m_directory.saveContact(id.trimmed(), name.trimmed());
    } catch (const std::exception&) {
        failure = std::current_exception();  // every failure reads "could not be changed"
    }
    // The editor may be destroyed while the call is awaited. self is null then and no member may
    // be touched, so this check comes before setState on both the success and the failure path.
    if (!self) co_return false;
    if (failure) {
        setState({false, QString::fromLatin1(kChangeFailed)});
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> ContactEditor::remove() {
    // A new contact has nothing to delete: the answer is false with the state untouched, so no
    // error line appears.
    if (!m_peer) co_return false;
    QPointer<ContactEditor> self(this);
    setState({true, {}});
    std::exception_ptr failure;
    try {
        co_await m_directory.deleteContact(*m_peer);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        setState({false, QString::fromLatin1(kChangeFailed)});
        co_return false;
    }
    co_return true;
}

std::optional<QString> ContactEditor::contactLink() {
    if (!m_peer) return std::nullopt;
    const QUrl server(m_directory.transport().origin());
    auto link = contactActionLink(*m_peer, m_directory.name(*m_peer), server);
    if (!link) showError(QString::fromLatin1(kInvalidLink));
    return link;
}

}  // namespace tarvo
