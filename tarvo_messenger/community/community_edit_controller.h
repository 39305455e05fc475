#pragma once

#include <QCoroFwd>
#include <QObject>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace tarvo {

class DirectoryController;

// What the community edit dialog shows besides its fields.
struct CommunityEditState {
    QString type = QStringLiteral("group");  // "group" or "channel"; sent only when creating
    bool busy = false;
    QString errorKey;  // localisation key of the error line, empty for none

    bool operator==(const CommunityEditState&) const = default;
};

// The rules of the community edit dialog: create a community (one id drawn
// when the dialog opens and sent again on every retry) or change the title
// and description of an existing one, and store the server's answer through
// the directory's checked store.
class CommunityEditController : public QObject {
    Q_OBJECT
public:
    // record: the community to edit; none to create one.
    CommunityEditController(DirectoryController& directory, std::optional<nlohmann::ordered_json> record,
                            QObject* parent = nullptr);
    ~CommunityEditController() override;

    const CommunityEditState& state() const { return m_state; }
    bool creating() const { return m_creating; }
    const QString& communityId() const { return m_id; }
    // The fields' first texts.
    const QString& initialTitle() const { return m_initialTitle; }
    const QString& initialDescription() const { return m_initialDescription; }

    // Ignored when editing or busy.
    void setType(const QString& type);

    // Sends the trimmed texts; the server's record once stored, or nothing
    // after a failure, which shows "s339". The dialog checks nothing itself:
    // the server decides. Coroutine: answers nothing when the controller is gone.
    QCoro::Task<std::optional<nlohmann::ordered_json>> save(QString title, QString description);

Q_SIGNALS:
    void stateChanged(const CommunityEditState& state);

private:
    void setState(CommunityEditState state);

    DirectoryController& m_directory;
    bool m_creating;
    QString m_id;
    QString m_initialTitle;
    QString m_initialDescription;
    CommunityEditState m_state;
};

}  // namespace tarvo
