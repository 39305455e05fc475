#pragma once

#include <QPointer>
#include <QWidget>
#include <exception>

#include "tarvo_messenger/directory/directory_actions.h"
#include "tarvo_messenger/l10n/theme.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QPropertyAnimation;

namespace tarvo {

class DirectoryListModel;
class DirectoryListView;

// The edition's chat list pane: an archive switch, one search field for both
// pages, the chats/contacts tabs over two swipeable pages, rows with avatar,
// badge or pending clock, an actions sheet on long press or right click, and
// a floating compose button. Every change goes through the actions, and so
// do its notices and Esc in a list (the actions' back).
class HaldenDirectory : public QWidget {
    Q_OBJECT
public:
    HaldenDirectory(DirectoryActions actions, Theme theme, QWidget* parent = nullptr);
    ~HaldenDirectory() override;

    // 0: chats, 1: contacts.
    int tab() const { return m_tab; }
    // Shows a page, animated unless the pane is hidden.
    void setTab(int tab);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void placePages(bool animate);
    void openRow(int page, int row);
    void compose();
    void showActions(int page, int row);
    void toggleFlag(const QString& key, const QString& flag, bool value);
    void flagFailed(std::exception_ptr error);

    DirectoryActions m_actions;
    Theme m_theme;
    int m_tab = 0;

    QCheckBox* m_archiveSwitch;
    QLineEdit* m_search;
    QPushButton* m_tabs[2];
    QWidget* m_viewport;
    QWidget* m_strip;
    QPropertyAnimation* m_slide;
    DirectoryListModel* m_models[2] = {};
    DirectoryListView* m_lists[2] = {};
    QStackedWidget* m_pages[2] = {};
    QToolButton* m_compose;
    QPointer<QWidget> m_sheet;
    QPoint m_swipeStart;
    bool m_swiping = false;
};

}  // namespace tarvo
