#pragma once

#include <QCheckBox>

namespace tarvo {

// A check box whose label is cut with an ellipsis when the row is narrower
// than the label (long chat titles, ids); the tooltip keeps the whole label.
class ElidingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ElidingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarvo
