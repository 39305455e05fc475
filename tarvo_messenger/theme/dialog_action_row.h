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
// Aligned to the start instead, the row reads like text: the buttons from the
// left in order, the first ones keeping the top line (a file's actions).
class DialogActionRow : public QLayout {
public:
    enum class Side { End, Start };

    explicit DialogActionRow(Side side = Side::End);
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
    Side m_side;
};

}  // namespace tarvo
