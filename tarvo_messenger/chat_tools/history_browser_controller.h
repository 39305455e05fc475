#pragma once

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "tarvo_messenger/chat_tools/history_scanner.h"
#include "tarvo_messenger/directory/chat_entry.h"

namespace tarvo {

class ApiTransport;
class DhController;
class DirectoryController;

// What the history browser page shows besides its hits.
struct HistoryBrowserState {
    bool media = false;
    // A search has started (the counts and the end lines show).
    bool scanning = false;
    bool busy = false;
    // Localisation key of the last step's failure.
    std::optional<QString> errorKey;
    int scanned = 0;
    int failed = 0;
    int hitCount = 0;
    bool hasMore = false;
    // Grows with every new search, so a view knows its hits were replaced.
    int generation = 0;

    bool operator==(const HistoryBrowserState&) const = default;
};

// The rules of the history browser: searches one chat (or every chat of the
// directory) through a HistoryScanner, one step at a time. The directory,
// transport and key controller must outlive it.
class HistoryBrowserController : public QObject {
    Q_OBJECT
public:
    HistoryBrowserController(DirectoryController& directory, ApiTransport& transport, DhController& dh,
                             std::optional<ChatEntry> chat, bool media, QObject* parent = nullptr);
    ~HistoryBrowserController() override;

    const HistoryBrowserState& state() const { return m_state; }
    const QList<HistoryHit>& hits() const;
    // The second line of a hit's row: its chat's title (or the peer's name) and the sender.
    QString source(const HistoryHit& hit) const;

    // Media mode lists everything at once; search mode waits for a query.
    void begin();
    // A new search for query; a running one is cancelled and its late results ignored.
    void search(QString query);
    // The next step of the current search; nothing while one runs or none is left.
    void more();
    // The page is leaving: the scan stops at its next check.
    void close();

    // The page requests of the history search and the opening of a message,
    // as the scanner takes them. Both objects must outlive every call.
    static HistoryScanner::Fetch fetchFrom(ApiTransport& transport);
    static HistoryScanner::Inspect inspectWith(DhController& dh);

Q_SIGNALS:
    void stateChanged(const HistoryBrowserState& state);

private:
    QCoro::Task<void> step(std::shared_ptr<HistoryScanner> scanner);
    void update();

    DirectoryController& m_directory;
    ApiTransport& m_transport;
    QPointer<DhController> m_dh;
    std::optional<ChatEntry> m_chat;
    std::shared_ptr<HistoryScanner> m_scanner;
    HistoryBrowserState m_state;
    bool m_closed = false;
};

}  // namespace tarvo
