/*
 * Paints a row by hand from a DirectoryRow and the sizes, colours and switches of the look. paint
 * works inwards from both ends: the avatar fixes the left edge, each trailing mark it draws moves
 * "right" further left, and title and subtitle share what remains. The marks must therefore be
 * laid out before the texts. menuButtonRect is public and paint draws the button in it, so a
 * caller asking for the square gets the one on screen.
 */
#include "tarvo_messenger/directory/directory_row_delegate.h"

#include <QPainter>
#include <QPainterPath>

#include "tarvo_messenger/directory/directory_list_model.h"
#include "tarvo_messenger/theme/list_item_delegate.h"
#include "tarvo_messenger/theme/material_icons.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

constexpr int kPadding = 16;
constexpr int kGap = 12;
constexpr int kMenuSize = 40;
// The literal "99+" in badgeText repeats this limit; change both together.
constexpr int kMaxBadge = 99;
constexpr int kIconSize = 24;
constexpr int kPendingIconSize = 18;
constexpr int kPinIconSize = 16;

void drawIcon(QPainter* painter, Icon icon, const QRect& box, int size, const QColor& color) {
    // The + 1 makes up for QRect::center(), which rounds down in an even-sided box: for a box from
    // 0 with side 40 it is 19, so a 24 icon starts at 19 - 12 + 1 = 8 and leaves 8 on either side.
    const QRect square(box.center().x() - size / 2 + 1, box.center().y() - size / 2 + 1, size, size);
    painter->drawPixmap(square, materialPixmap(icon, size, color, painter->device()->devicePixelRatioF()));
}

}  // namespace

DirectoryRowDelegate::DirectoryRowDelegate(DirectoryRowLook look, QObject* parent)
    : QStyledItemDelegate(parent), m_look(look) {}

QString DirectoryRowDelegate::badgeText(int unread, bool capped) {
    if (capped && unread > kMaxBadge) return QStringLiteral("99+");
    return QString::number(unread);
}

QRect DirectoryRowDelegate::menuButtonRect(const QRect& rowRect) const {
    // Half the padding is enough outside the square, because the 24 icon has 8 of its own on each
    // side within the 40 square; the glyph so ends about kPadding from the row's edge.
    return QRect(rowRect.right() - kPadding / 2 - kMenuSize, rowRect.center().y() - kMenuSize / 2, kMenuSize,
                 kMenuSize);
}

QSize DirectoryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), m_look.height);
}

void DirectoryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto* model = qobject_cast<const DirectoryListModel*>(index.model());
    // The row comes from DirectoryListModel itself and not through data roles, so with another
    // model, a proxy included, the row stays unpainted.
    if (!model) return;
    const DirectoryRow& row = model->row(index.row());
    const QRect rect = option.rect;
    const QPalette& palette = option.palette;
    // Pen, brush, font and render hint change below; a return added before restore() would leave
    // the painter with them for the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    paintListStateLayer(painter, option);

    // Avatar: a letter, or a community's icon.
    const int radius = m_look.avatarRadius;
    const QRect avatar(rect.left() + kPadding, rect.center().y() - radius, 2 * radius, 2 * radius);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_look.avatarFill);
    painter->drawEllipse(avatar);
    if (row.mark == DirectoryRow::Mark::Letter) {
        QFont avatarFont = option.font;
        avatarFont.setPixelSize(m_look.avatarLetterPixels);
        avatarFont.setWeight(QFont::DemiBold);
        painter->setFont(avatarFont);
        painter->setPen(m_look.avatarText);
        painter->drawText(avatar, Qt::AlignCenter, row.avatarText);
    } else {
        drawIcon(painter, row.mark == DirectoryRow::Mark::Channel ? Icon::Campaign : Icon::Group, avatar, kIconSize,
                 m_look.avatarText);
    }

    // Trailing marks, right to left.
    int right = rect.right() - kPadding;
    if (m_look.menuButton) {
        const QRect menu = menuButtonRect(rect);
        drawIcon(painter, Icon::MoreVert, menu, kIconSize, palette.color(QPalette::PlaceholderText));
        right = menu.left() - kGap / 2;
    }
    const QFont small = textStyleFont(TextStyle::BodyMedium, option.font);
    // The count wins over the clock: a pending row with unread messages shows just the badge.
    if (row.unread > 0) {
        const QString text = badgeText(row.unread, m_look.cappedBadge);
        const QFont badgeFont = textStyleFont(TextStyle::LabelSmall, option.font);
        const QFontMetrics metrics(badgeFont);
        const int height = 16;  // Material's large badge
        // Never narrower than high, so a short number sits in a circle: a text 5 wide gives 16,
        // one 14 wide gives 22.
        const int width = std::max(height, metrics.horizontalAdvance(text) + 8);
        const QRect badge(right - width, rect.center().y() - height / 2, width, height);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_look.badgeFill);
        painter->drawRoundedRect(badge, height / 2.0, height / 2.0);
        painter->setFont(badgeFont);
        painter->setPen(m_look.badgeText);
        painter->drawText(badge, Qt::AlignCenter, text);
        right = badge.left() - kGap / 2;
    } else if (m_look.pendingMark && row.pending) {
        const QRect clock(right - kIconSize, rect.center().y() - kIconSize / 2, kIconSize, kIconSize);
        drawIcon(painter, Icon::Schedule, clock, kPendingIconSize, palette.color(QPalette::PlaceholderText));
        right = clock.left() - kGap / 2;
    }
    if (m_look.pinMark && row.pinned) {
        const QRect pin(right - 20, rect.center().y() - 10, 20, 20);
        drawIcon(painter, Icon::PushPin, pin, kPinIconSize, palette.color(QPalette::PlaceholderText));
        right = pin.left() - kGap / 2;
    }

    // Title and subtitle, one line each.
    const int left = avatar.right() + kGap + 1;
    // In a very narrow row the marks can end up left of the text's start; the clamp keeps the text
    // rectangles from getting a negative width.
    const int width = std::max(0, right - left);
    QFont titleFont = textStyleFont(TextStyle::BodyLarge, option.font);
    titleFont.setPixelSize(m_look.titlePixels);
    titleFont.setWeight(m_look.boldUnread && row.unread > 0 ? QFont::Bold : QFont::Medium);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(small);
    // Both lines and the gap of 2 are centred as one block: with line heights 20 and 17 it is 39
    // high, starts 19 above the centre, and the subtitle begins 22 below the top.
    const int textHeight = titleMetrics.height() + 2 + subtitleMetrics.height();
    const int top = rect.center().y() - textHeight / 2;
    painter->setFont(titleFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(row.title, Qt::ElideRight, width));
    painter->setFont(small);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(left, top + titleMetrics.height() + 2, width, subtitleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      subtitleMetrics.elidedText(row.subtitle, Qt::ElideRight, width));

    // The last row gets no divider: of three rows, 0 and 1 draw one. An indent of 0 is a line over
    // the full width; only a negative one turns it off.
    if (m_look.dividerIndent >= 0 && index.row() + 1 < model->rowCount()) {
        painter->setPen(QPen(m_look.divider, 1));
        painter->drawLine(rect.left() + m_look.dividerIndent, rect.bottom(), rect.right(), rect.bottom());
    }
    painter->restore();
}

}  // namespace tarvo
