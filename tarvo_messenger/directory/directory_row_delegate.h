#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace tarvo {

// How a list draws its rows; the colours come from the theme or the palette.
struct DirectoryRowLook {
    int height = 64;
    int avatarRadius = 20;
    int avatarLetterPixels = 16;
    int titlePixels = 16;
    bool boldUnread = false;
    bool cappedBadge = false;  // "99+" from 100 on
    bool pendingMark = false;  // a clock while only the outbox holds news
    bool pinMark = false;      // a pin in front of the badge
    bool menuButton = false;   // a "more" button at the row's end
    int dividerIndent = -1;    // -1: no divider between rows
    QColor avatarFill;
    QColor avatarText;
    QColor badgeFill;
    QColor badgeText;
    QColor divider;
};

// Paints a DirectoryListModel row: avatar or community icon, title and
// subtitle cut with an ellipsis, and the trailing marks of the look.
class DirectoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DirectoryRowDelegate(DirectoryRowLook look, QObject* parent = nullptr);

    const DirectoryRowLook& look() const { return m_look; }
    // The square of the "more" button in a row's rectangle.
    QRect menuButtonRect(const QRect& rowRect) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The badge's text for an unread count.
    static QString badgeText(int unread, bool capped);

private:
    DirectoryRowLook m_look;
};

}  // namespace tarvo
