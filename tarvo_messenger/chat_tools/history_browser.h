#pragma once

#include <QWidget>
#include <optional>

#include "tarvo_messenger/chat_tools/history_browser_controller.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tarvo {

class HistoryHitsModel;

// The history browser page: a search field over the server-side history of
// one chat or of every chat, or in media mode the list of files, voice notes
// and texts with web links. Choosing a hit emits hitChosen and then
// closeRequested; the back arrow only closeRequested. Whoever shows the page
// removes it on closeRequested; the scan stops once it is asked to close.
class HistoryBrowser : public QWidget {
    Q_OBJECT
public:
    // directory, transport and dh must outlive the page.
    HistoryBrowser(DirectoryController& directory, ApiTransport& transport, DhController& dh,
                   std::optional<ChatEntry> chat, bool media, QWidget* parent = nullptr);
    ~HistoryBrowser() override;

    HistoryBrowserController& controller() const { return *m_controller; }

Q_SIGNALS:
    void hitChosen(const HistoryHit& hit);
    void closeRequested();

private:
    void render(const HistoryBrowserState& state);
    void renderText();
    void choose(int row);
    void leave();

    HistoryBrowserController* m_controller = nullptr;
    HistoryHitsModel* m_model = nullptr;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QLineEdit* m_query = nullptr;
    QPushButton* m_searchButton = nullptr;
    QLabel* m_help = nullptr;
    QLabel* m_scanned = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_error = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_refine = nullptr;
    QPushButton* m_more = nullptr;
    QLabel* m_noResults = nullptr;
};

}  // namespace tarvo
