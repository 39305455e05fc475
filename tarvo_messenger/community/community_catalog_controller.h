#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "tarvo_messenger/community/community_record.h"

namespace tarvo {

class DirectoryController;

// What the community catalogue shows.
struct CommunityCatalogState {
    // Every loaded community, in the order the pages arrived.
    QList<CommunityRow> loaded;
    // Indexes into loaded that pass the query's filter.
    QList<int> shown;
    QString query;
    bool busy = false;
    bool moreAvailable = true;
    QString errorKey;  // localisation key of the error line, empty for none

    bool operator==(const CommunityCatalogState&) const = default;
};

// The rules of the community catalogue: the server's pages one at a time,
// a local filter over what was loaded, and the checked storing of the
// community the user picks. Coroutines may resume after the controller is
// gone and then change nothing.
class CommunityCatalogController : public QObject {
    Q_OBJECT
public:
    explicit CommunityCatalogController(DirectoryController& directory, QObject* parent = nullptr);
    ~CommunityCatalogController() override;

    const CommunityCatalogState& state() const { return m_state; }
    DirectoryController& directory() const { return m_directory; }
    // The cursor the next page is asked after, as the server gave it.
    const QString& nextCursor() const { return m_cursor; }

    // Fetches the next page; nothing while a page is on its way. A failure
    // keeps what was loaded and shows "s333". Never fails.
    QCoro::Task<void> load();
    void setQuery(const QString& query);
    // Stores the loaded community at index of state().loaded; its
    // conversation key, or nothing when it could not be stored ("s333").
    QCoro::Task<std::optional<QString>> open(int index);
    // The same for a record from elsewhere (a created community).
    QCoro::Task<std::optional<QString>> openRecord(nlohmann::ordered_json record);

Q_SIGNALS:
    void stateChanged(const CommunityCatalogState& state);

private:
    void setState(CommunityCatalogState state);
    QList<int> filtered(const QList<CommunityRow>& rows, const QString& query) const;

    DirectoryController& m_directory;
    CommunityCatalogState m_state;
    std::vector<nlohmann::ordered_json> m_records;
    QString m_cursor;
};

}  // namespace tarvo
