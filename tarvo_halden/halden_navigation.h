#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>

namespace tarvo {

// The swipe-back rule, in the frame's own logical pixels: a press left of
// x = 32 while a chat is open starts a swipe; its release goes back when it
// moved more than 80 to the right and drifted less than 60 up or down. All
// comparisons are strict.
class SwipeBack {
public:
    static constexpr double kEdge = 32;
    static constexpr double kDistance = 80;
    static constexpr double kDrift = 60;

    void press(QPointF position, bool showingList);
    // True when this release completes a swipe back.
    bool release(QPointF position);
    void cancel() { m_start.reset(); }

private:
    std::optional<QPointF> m_start;
};

// Whether a request to leave the chat screen's route (the system's back) may
// pop it; otherwise the chat returns to the list instead.
struct BackDecision {
    bool allowPop;
    bool runBack;
};
BackDecision decideBack(bool showingList);

// The edition's frame around the chat screen's page: while a chat is open the
// system's back (the mouse's back button, Alt+Left) and a swipe from the left
// edge return to the list; while the list shows the back passes on.
class HaldenNavigation : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of scaffold. showingList is asked at each back or swipe,
    // so the frame follows the screen without being rebuilt.
    HaldenNavigation(QWidget* scaffold, std::function<bool()> showingList, std::function<void()> onBack,
                     QWidget* parent = nullptr);
    ~HaldenNavigation() override;

    QWidget* scaffold() const { return m_scaffold; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the event was taken as a back.
    bool handleBack();
    bool inside(QObject* object) const;

    QWidget* m_scaffold;
    std::function<bool()> m_showingList;
    std::function<void()> m_onBack;
    SwipeBack m_swipe;
};

}  // namespace tarvo
