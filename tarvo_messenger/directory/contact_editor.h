#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <optional>

namespace tarvo {

class DirectoryController;

// What the contact dialog shows besides its fields.
struct ContactEditorState {
    bool busy = false;
    QString errorKey;  // localisation key of the error line, empty for none

    bool operator==(const ContactEditorState&) const = default;
};

// The rules of the contact dialog: saving, deleting and the contact link of
// one contact, or of a new one when no peer is given. Checks nothing itself:
// the server decides about ids and names. Busy stays set after a success,
// since the dialog closes then.
class ContactEditor : public QObject {
    Q_OBJECT
public:
    ContactEditor(DirectoryController& directory, std::optional<QString> peer, QObject* parent = nullptr);

    const ContactEditorState& state() const { return m_state; }
    const std::optional<QString>& peer() const { return m_peer; }
    // A saved contact can be deleted; another peer only named.
    bool canDelete();
    // The name the field starts with when editing: the saved name, else the peer id.
    QString savedName();

    // True once saved; a failure shows "s201". Coroutine: may resume after the
    // editor is gone, then answers false.
    QCoro::Task<bool> save(QString id, QString name);
    // True once deleted; a failure shows "s201".
    QCoro::Task<bool> remove();
    // The peer's contact link on the account's server, from its saved name;
    // nothing (and "action_invalid" shown) when no link can be made.
    std::optional<QString> contactLink();
    // Shows an error line by its key.
    void showError(const QString& key);

Q_SIGNALS:
    void stateChanged(const ContactEditorState& state);

private:
    void setState(ContactEditorState state);

    DirectoryController& m_directory;
    std::optional<QString> m_peer;
    ContactEditorState m_state;
};

}  // namespace tarvo
