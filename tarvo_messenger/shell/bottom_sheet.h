#pragma once

#include <QCoroFwd>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tarvo {

// A modal sheet that rises from the bottom of a window over a scrim: as tall
// as its content needs, at most maxHeightFraction of the window's height,
// scrolling beyond. A click on the scrim or Escape closes it.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Covers context's window; a fraction of 1 lets it take the whole height.
    explicit BottomSheet(QWidget* context, double maxHeightFraction = 1.0);

    // Takes ownership of content; call before open().
    void setContent(QWidget* content);
    // Free space below the content, inside the scrolled part.
    void setBottomSpace(int pixels);
    QWidget* panel() const { return m_panel; }

    // Shows the sheet over its window and takes the focus.
    void open();
    // Hides the sheet, reports finished once and deletes it later.
    void close();

Q_SIGNALS:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    double m_maxHeightFraction;
    QWidget* m_panel = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_panelLayout = nullptr;
    int m_bottomSpace = 0;
    bool m_finished = false;
};

// Opens sheet and waits until it is closed; a sheet destroyed before (its
// window went) counts as closed. Never a nested event loop.
QCoro::Task<void> openSheet(BottomSheet* sheet);

}  // namespace tarvo
