/*
 * Draws members as rows and turns clicks, keys and context menu requests into a role menu, whose
 * choice leaves as roleChosen(). The delegate's painting and the view's hit tests share
 * hasRoleMenu() and buttonRect(), so the button reacts where it is drawn. Each way of opening the
 * menu ends in showRoleMenu(). The height follows the model: fitRows() caps it after a reset, an
 * insertion or a removal, and sizeHint() asks for a few rows at most.
 */
#include "tarvo_messenger/community/community_member_list.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

#include "tarvo_messenger/community/community_keys.h"
#include "tarvo_messenger/community/community_member_model.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/list_item_delegate.h"
#include "tarvo_messenger/theme/material_icons.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

// The list stands inside the page's margin: its rows add none of their own.
constexpr int kPadding = 0;
constexpr int kButtonSize = 40;
constexpr int kIconSize = 24;
constexpr int kGap = 8;
// Material's two-line list item.
constexpr int kRowHeight = 72;
// Rows the list asks for before the page shares out its spare height.
constexpr int kHintRows = 3;

struct RoleChoice {
    const char* labelKey;
    const char* role;
};

// Ownership is not on offer: the menu switches between admin and plain member.
constexpr RoleChoice kRoleChoices[] = {{"s357", community_keys::kRoleAdmin}, {"s358", community_keys::kRoleMember}};

// The validity check lets callers pass what indexAt() or currentIndex() returned, even where there
// is no row.
bool hasRoleMenu(const QModelIndex& index) {
    return index.isValid() && index.data(CommunityMemberModel::RoleMenuRole).toBool();
}

QRect buttonRect(const QRect& row) {
    const int right = row.right() - kPadding;
    // A row spanning x 0 to 299 and y 0 to 71 gets a button at x 260 to 299 and y 15 to 54. The +
    // 1 is there because QRect::right() is the last pixel inside.
    return QRect(right - kButtonSize + 1, row.center().y() - kButtonSize / 2, kButtonSize, kButtonSize);
}

QFont nameFont(const QFont& base) {
    return textStyleFont(TextStyle::BodyLarge, base);
}

QFont smallFont(const QFont& base) {
    return textStyleFont(TextStyle::BodyMedium, base);
}

// Paints a member row: the id over the role, cut with an ellipsis, and the
// "more" button where the viewer may change the role.
class MemberRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const int text =
            QFontMetrics(nameFont(option.font)).height() + 2 + QFontMetrics(smallFont(option.font)).height();
        // Large fonts make the row grow. Line heights of 24 and 20 need 46 + 16 = 62, so 72 is
        // used; 36 and 30 need 68 + 16 = 84, which is taken.
        return QSize(option.rect.width(), std::max(text + 2 * kGap, kRowHeight));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect rect = option.rect;
        const QPalette& palette = option.palette;
        painter->save();
        paintListStateLayer(painter, option);
        int right = rect.right() - kPadding;
        if (hasRoleMenu(index)) {
            const QRect button = buttonRect(rect);
            // center() rounds down on an even size, which the + 1 makes up for: a button at x 260
            // to 299 has its center at 279, so the icon covers 268 to 291 with 8 pixels on either
            // side.
            const QRect icon(button.center().x() - kIconSize / 2 + 1, button.center().y() - kIconSize / 2 + 1,
                             kIconSize, kIconSize);
            painter->drawPixmap(icon,
                                materialPixmap(Icon::MoreVert, kIconSize, palette.color(QPalette::PlaceholderText),
                                               painter->device()->devicePixelRatioF()));
            // The text ends short of the button, so a long id is cut instead of running under it.
            right = button.left() - kGap;
        }
        const int left = rect.left() + kPadding;
        // A row narrower than its button would give a negative width.
        const int width = std::max(0, right - left);
        const QFont small = smallFont(option.font);
        const QFont name = nameFont(option.font);
        const QFontMetrics nameMetrics(name);
        const QFontMetrics roleMetrics(small);
        // Centres both lines and their 2 pixel gap as one block: with the row's center at 35 and
        // line heights of 24 and 20, top is 35 - 23 = 12.
        const int top = rect.center().y() - (nameMetrics.height() + 2 + roleMetrics.height()) / 2;
        painter->setFont(name);
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(
            QRect(left, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(index.data(CommunityMemberModel::UserIdRole).toString(), Qt::ElideRight, width));
        painter->setFont(small);
        painter->setPen(palette.color(QPalette::PlaceholderText));
        painter->drawText(
            QRect(left, top + nameMetrics.height() + 2, width, roleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
            roleMetrics.elidedText(index.data(CommunityMemberModel::RoleLabelRole).toString(), Qt::ElideRight, width));
        painter->restore();
    }
};

}  // namespace

CommunityMemberList::CommunityMemberList(QWidget* parent) : QListView(parent) {
    setItemDelegate(new MemberRowDelegate(this));
    setUniformItemSizes(true);  // lets the view skip measuring every row
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // Rows of the page, not a box on it.
    viewport()->setBackgroundRole(QPalette::Window);
    // Lets a layout shrink the list below its hint or stretch it up to the maximum that fitRows()
    // sets.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// The base call comes first because fitRows() measures a row through model(). dataChanged needs no
// refit, as it leaves the number of rows alone.
void CommunityMemberList::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    if (!model) return;
    connect(model, &QAbstractItemModel::modelReset, this, &CommunityMemberList::fitRows);
    connect(model, &QAbstractItemModel::rowsInserted, this, &CommunityMemberList::fitRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &CommunityMemberList::fitRows);
    fitRows();
}

// Counted in 64 bits so that the product does not overflow for a huge list. Without rows the
// result is just the frame.
qint64 CommunityMemberList::rowsHeight(qint64 rows) const {
    // Uniform rows: the first one's height is every row's.
    const qint64 rowHeight = model() && model()->rowCount() > 0 ? sizeHintForRow(0) : 0;
    return rows * rowHeight + 2 * frameWidth();
}

void CommunityMemberList::fitRows() {
    const qint64 rows = model() ? model()->rowCount() : 0;
    // QWIDGETSIZE_MAX, 16777215, is the largest height Qt accepts. With rows of 72 pixels and no
    // frame, 233017 rows would make 16777224 and are capped.
    setMaximumHeight(static_cast<int>(std::min<qint64>(rowsHeight(rows), QWIDGETSIZE_MAX)));
    updateGeometry();
}

// With rows of 72 pixels and no frame, two members ask for 144 pixels, and three or more for 216.
QSize CommunityMemberList::sizeHint() const {
    const qint64 rows = model() ? std::min(model()->rowCount(), kHintRows) : 0;
    return {QListView::sizeHint().width(), static_cast<int>(rowsHeight(rows))};
}

QRect CommunityMemberList::roleButtonRect(const QModelIndex& index) const {
    return hasRoleMenu(index) ? buttonRect(visualRect(index)) : QRect();
}

// Null again once the closed menu has been deleted, as m_menu is a QPointer.
QMenu* CommunityMemberList::openMenu() const {
    return m_menu;
}

void CommunityMemberList::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    const QRect button = roleButtonRect(index);
    // An empty rectangle contains no point, so a release beside the rows or on a row without a
    // button opens nothing.
    if (button.contains(position)) showRoleMenu(index, button.bottomLeft());
}

void CommunityMemberList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (hasRoleMenu(currentIndex())) {
                showRoleMenu(currentIndex(), roleButtonRect(currentIndex()).bottomLeft());
                // The key ends here, so the base view does not also treat it as activating or
                // selecting the row.
                return;
            }
            break;
        default:
            break;
    }
    QListView::keyPressEvent(event);
}

void CommunityMemberList::contextMenuEvent(QContextMenuEvent* event) {
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    // A request from the keyboard has no pointer position to go by, so it means the current row
    // and opens the menu under that row's button.
    const QModelIndex index = mouse ? indexAt(event->pos()) : currentIndex();
    if (!hasRoleMenu(index)) return;
    setCurrentIndex(index);
    showRoleMenu(index, mouse ? event->pos() : roleButtonRect(index).bottomLeft());
}

bool CommunityMemberList::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
    // The tooltip belongs to the "more" button, not to the whole row.
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QRect button = roleButtonRect(index);
    if (button.contains(help->pos())) {
        QToolTip::showText(help->globalPos(),
                           l10n::tr("s356", {index.data(CommunityMemberModel::UserIdRole).toString()}), viewport(),
                           button);
    } else {
        QToolTip::hideText();
    }
    // Handled in both cases, which keeps the base view from showing a tooltip of its own.
    return true;
}

void CommunityMemberList::showRoleMenu(const QModelIndex& index, const QPoint& viewportPosition) {
    if (m_menu) m_menu->close();
    const QString userId = index.data(CommunityMemberModel::UserIdRole).toString();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("roleMenu"));
    // Each opening builds a new menu, so a closed one must delete itself or they would pile up
    // under the list.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTitle(l10n::tr("s356", {userId}));
    menu->setAccessibleName(menu->title());
    for (const auto& [labelKey, value] : kRoleChoices) {
        QAction* choice = menu->addAction(l10n::tr(labelKey));
        const QString role = QLatin1String(value);
        choice->setObjectName(role);
        // Captures the id and role by value, not the index: a model reset while the menu is open
        // would invalidate the index.
        connect(choice, &QAction::triggered, this, [this, userId, role] { Q_EMIT roleChosen(userId, role); });
    }
    m_menu = menu;
    // popup() returns at once, so the choice arrives later through triggered. It takes global
    // coordinates, hence the mapping.
    menu->popup(viewport()->mapToGlobal(viewportPosition));
}

}  // namespace tarvo
