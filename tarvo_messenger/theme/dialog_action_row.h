#pragma once

#include <QLayout>
#include <QList>

class QRect;

namespace tarvo {

// The action row at the foot of a dialog: buttons right-aligned in the order
// they were added, so the confirming one, added last, ends at the bottom right.
// When the row is narrower than the buttons it wraps instead of widening the
// dialog: the last buttons keep the bottom line and earlier ones move to lines
// above, each line right-aligned. Hidden buttons take no room.
class DialogActionRow : public QLayout {
public:
    DialogActionRow();
    ~DialogActionRow() override;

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
    // Lays the buttons out in rect (or only measures when apply is false) and
    // returns the height they take.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
};

}  // namespace tarvo
