#pragma once

#include <QLayout>

#include "tarvo_messenger/theme/components.h"

namespace tarvo {

// Lays one widget, a page's column of content, out at most maxWidth wide and
// centred in the room the page gives it: the pages that are not one scrolled
// column (limitPageWidth) keep their column to the same width on a wide window.
// Narrower than maxWidth, the column takes the whole width.
class CentredColumn : public QLayout {
public:
    explicit CentredColumn(QWidget* column, int maxWidth = kPageMaxWidth);
    ~CentredColumn() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QLayoutItem* m_item = nullptr;
    int m_maxWidth;
};

// Lays a list page out: its bar across the window over a centred column of
// head, the list taking the height left, and foot.
void layOutListPage(QWidget* page, QWidget* bar, QLayout* head, QWidget* list, QLayout* foot);

}  // namespace tarvo
