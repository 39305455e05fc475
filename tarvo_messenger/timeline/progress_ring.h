#pragma once

#include <QWidget>

class QTimer;

namespace tarvo {

// A small indeterminate progress ring: an arc turning round while shown. Its
// timer runs only while the ring is visible, so a hidden ring costs nothing.
class ProgressRing : public QWidget {
    Q_OBJECT

public:
    explicit ProgressRing(QWidget* parent = nullptr);

    // The arc's start, in degrees; it moves on every tick while shown.
    int angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 90;
};

}  // namespace tarvo
