#pragma once

#include <QScrollArea>

namespace tarvo {

// The scrolled body of a dialog: it asks for the height its content needs at
// the width the dialog gives it, so the dialog opens as tall as its text
// where the window has room, and scrolls only over a lower window.
class FittingScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit FittingScrollArea(QWidget* parent = nullptr);

    // Scrolls content, which is as tall as its width asks for (its layout's
    // heightForWidth) and never its minimum height: that one is measured at the
    // narrowest width, where wrapped text is tallest, and would leave a blank
    // tail to scroll over.
    void setWidget(QWidget* content);
    // The width the content will have; the dialog sets it before it measures itself.
    void setContentWidth(int width);
    QSize sizeHint() const override;

private:
    int m_contentWidth = 0;
};

}  // namespace tarvo
