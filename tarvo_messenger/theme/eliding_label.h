#pragma once

#include <QLabel>

namespace tarvo {

// A one-line label that cuts its text in the middle with an ellipsis when it
// is narrower than the text (file names keep their extension); the tooltip
// keeps the whole text, and text() stays whole for screen readers and tests.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarvo
