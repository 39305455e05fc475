#pragma once

#include <QWidget>
#include <functional>

class QMenu;
class QToolButton;

namespace tarvo {

// What a bubble offers on its message; an empty callback is not offered.
struct BubbleActions {
    std::function<void()> reply;
    std::function<void()> share;
    std::function<void()> copy;
    std::function<void()> report;
    std::function<void()> block;
};

// The small flat buttons a bubble shows while the pointer or the keyboard
// focus is on it (reply, share, copy, the report menu), and the same entries
// as a context menu, so each action has a pointer and a keyboard path.
class BubbleTools : public QWidget {
    Q_OBJECT

public:
    // share and copy are offered later, once the bubble has a text.
    BubbleTools(BubbleActions actions, QWidget* parent = nullptr);

    void setTextActions(std::function<void()> share, std::function<void()> copy);
    // A new menu of every offered entry, deleted when it closes; nullptr when nothing is offered.
    QMenu* contextMenu(QWidget* parent) const;
    // The report menu is open: the tools stay while it is.
    bool menuOpen() const;

Q_SIGNALS:
    // The report menu closed.
    void menuClosed();

private:
    BubbleActions m_actions;
    QToolButton* m_share = nullptr;
    QToolButton* m_copy = nullptr;
    QMenu* m_reportMenu = nullptr;
};

}  // namespace tarvo
