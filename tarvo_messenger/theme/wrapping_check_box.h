#pragma once

#include <QCheckBox>

namespace tarvo {

// A check box whose label wraps over as many lines as the width asks for
// (statements to confirm, long option texts) instead of being cut off. The
// whole label toggles the box, as a one-line check box's label does; the
// box sits level with the first line.
class WrappingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit WrappingCheckBox(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Where the box and the label go in a widget of width; left to right, mirrored by the caller.
    struct Geometry {
        QRect box;
        QRect label;
    };
    Geometry geometryFor(int width) const;
    int labelOffset() const;
};

}  // namespace tarvo
