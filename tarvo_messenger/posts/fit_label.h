#pragma once

#include <QLabel>

namespace tarvo {

// A word-wrapping rich-text label that asks for the width its text needs on
// one line, not QLabel's guess for wrapped text (about a third of that), so
// the bubble around it can grow with the text up to its cap and wrap beyond.
class FitLabel : public QLabel {
    Q_OBJECT

public:
    explicit FitLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;

private:
    int naturalWidth() const;

    mutable QString m_measuredText;
    mutable int m_measuredWidth = 0;
};

}  // namespace tarvo
