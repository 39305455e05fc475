/*
 * Shows chats and contacts as two pages side by side on a strip that slides behind a viewport,
 * with search, tabs and a compose button around them. Tab clicks and swipes go through setTab,
 * which stores the page, moves the strip and calls render. render derives what is shown from m_tab
 * and the models' row counts, so it can simply run again after a change. User choices leave
 * through the callbacks in DirectoryActions: back and showNotice may be empty, the others used
 * here must be set.
 */
#include "tarvo_halden/halden_directory.h"

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_halden/halden_action_sheet.h"
#include "tarvo_halden/halden_directory_rows.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_list_model.h"
#include "tarvo_messenger/directory/directory_list_view.h"
#include "tarvo_messenger/directory/directory_row_delegate.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/material_icons.h"

namespace tarvo {

namespace {

constexpr int kChats = 0;
constexpr int kContacts = 1;
constexpr int kSlideMs = 220;
constexpr int kComposeMargin = 18;
constexpr int kComposeSize = 56;
// The compose button covers the lowest 18 + 56 = 74 px, so 88 leaves 14 px between it and the last
// row when the list is scrolled to its end.
constexpr int kFreeBelowLastRow = 88;
constexpr int kSwipeDistance = 80;
constexpr int kSwipeDrift = 60;
constexpr int kEmptyIconSize = 48;

QColor color(quint32 argb) {
    return QColor::fromRgba(argb);
}

DirectoryRowDelegate* haldenDelegate(const ThemeColors& c) {
    DirectoryRowLook look;
    look.height = 76;
    look.avatarRadius = 26;
    look.avatarLetterPixels = 20;
    look.titlePixels = 16;
    look.boldUnread = true;
    look.cappedBadge = true;
    look.pendingMark = true;
    look.dividerIndent = 80;
    // A primaryContainer of 0 counts as not set. Fill and text test the same field, so both come
    // from the same colour pair and stay readable together.
    look.avatarFill = color(c.primaryContainer ? c.primaryContainer : c.primary);
    look.avatarText = color(c.primaryContainer ? c.onPrimaryContainer : c.onPrimary);
    look.badgeFill = color(c.primary);
    look.badgeText = color(c.onPrimary);
    QColor divider = color(c.outlineVariant);
    // Replaces the alpha that came with the theme colour; it does not multiply it.
    divider.setAlphaF(0.4f);  // a hairline: 0.4 of a pixel's weight
    look.divider = divider;
    return new DirectoryRowDelegate(look);
}

// Builds the page shown in place of a list without rows. Its text is set through followLanguage,
// so it changes with the language while the page exists.
QWidget* emptyPage(int page, QWidget* parent) {
    auto* empty = new QWidget(parent);
    empty->setObjectName(page == kChats ? QStringLiteral("chatsEmpty") : QStringLiteral("contactsEmpty"));
    auto* icon = iconLabel(page == kChats ? Icon::ChatBubbleOutline : Icon::PeopleOutline, kEmptyIconSize,
                           IconTone::Primary, empty);
    auto* text = new QLabel(empty);
    l10n::followLanguage(text, [text, page] { text->setText(l10n::tr(page == kChats ? "s189" : "s188")); });
    text->setObjectName(QStringLiteral("emptyText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
    layout->addStretch();
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(text);
    layout->addStretch();
    return empty;
}

}  // namespace

// The strip is a child of the viewport, which clips it to one page's width; the animation moves
// the strip's pos property, not the pages.
HaldenDirectory::HaldenDirectory(DirectoryActions actions, Theme theme, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_theme(std::move(theme)),
      m_archiveSwitch(new QCheckBox(this)),
      m_search(new QLineEdit(this)),
      m_tabs{new QPushButton(this), new QPushButton(this)},
      m_viewport(new QWidget(this)),
      m_strip(new QWidget(m_viewport)),
      m_slide(new QPropertyAnimation(m_strip, "pos", this)),
      m_compose(new QToolButton(this)) {
    const ThemeColors& c = m_theme.colors;
    setObjectName(QStringLiteral("haldenDirectory"));
    m_archiveSwitch->setObjectName(QStringLiteral("archiveSwitch"));
    m_archiveSwitch->setProperty("switch", true);
    m_search->setObjectName(QStringLiteral("search"));
    m_compose->setObjectName(QStringLiteral("compose"));
    m_tabs[kChats]->setObjectName(QStringLiteral("chatsTab"));
    m_tabs[kContacts]->setObjectName(QStringLiteral("contactsTab"));

    auto* searchIcon = new QAction(materialIcon(Icon::Search), QString(), m_search);
    m_search->addAction(searchIcon, QLineEdit::LeadingPosition);
    // Every fixed text follows the language, as the rest of the window does.
    l10n::followLanguage(this, [this, searchIcon] {
        m_archiveSwitch->setText(l10n::tr("tools_archive"));
        m_tabs[kChats]->setText(l10n::tr("s182"));
        m_tabs[kContacts]->setText(l10n::tr("s183"));
        m_search->setPlaceholderText(l10n::tr("s184"));
        m_search->setAccessibleName(l10n::tr("s184"));
        searchIcon->setText(l10n::tr("s184"));
    });
    m_search->setProperty("filledSearch", true);

    for (int page : {kChats, kContacts}) {
        // Both models read the same directory and differ in the page they select, so a search or
        // an archive filter has to be set on each model it concerns.
        m_models[page] = new DirectoryListModel(
            m_actions.directory, page == kChats ? DirectoryListModel::Page::Chats : DirectoryListModel::Page::Contacts,
            haldenChatRow, haldenContactRow, this);
        m_lists[page] = new DirectoryListView(haldenDelegate(c), m_strip);
        m_lists[page]->setObjectName(page == kChats ? QStringLiteral("chatList") : QStringLiteral("contactList"));
        m_lists[page]->setModel(m_models[page]);
        m_lists[page]->setBottomSpace(kFreeBelowLastRow);
        // Mouse events of a scroll area arrive at its viewport, so a filter on the list itself
        // would miss the swipes.
        m_lists[page]->viewport()->installEventFilter(this);
        m_pages[page] = new QStackedWidget(m_strip);
        // The order matters: render picks index 0 for the list and index 1 for the empty page.
        m_pages[page]->addWidget(m_lists[page]);
        m_pages[page]->addWidget(emptyPage(page, m_pages[page]));
        m_tabs[page]->setCheckable(true);
        m_tabs[page]->setProperty("tab", true);
        m_tabs[page]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(m_tabs[page], &QPushButton::clicked, this, [this, page] {
            if (QWidget* focused = focusWidget()) focused->clearFocus();
            // The click has already toggled the checkable button. render, called by setTab, sets
            // the checks from m_tab again, so clicking the current tab does not uncheck it.
            setTab(page);
        });
        connect(m_lists[page], &DirectoryListView::rowOpened, this, [this, page](int row) { openRow(page, row); });
        connect(m_lists[page], &DirectoryListView::rowActionsRequested, this,
                [this, page](int row, const QPoint&) { showActions(page, row); });
        connect(m_lists[page], &DirectoryListView::backRequested, this, [this] {
            if (m_actions.back) m_actions.back();
        });
        // A reset can empty or fill the list, so the choice between list and empty page is made
        // again.
        connect(m_models[page], &QAbstractItemModel::modelReset, this, &HaldenDirectory::render);
    }
    m_compose->setFixedSize(kComposeSize, kComposeSize);
    m_compose->setProperty("fab", true);
    m_compose->setIconSize(QSize(kIconSize, kIconSize));
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);

    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(0);
    tabRow->addWidget(m_tabs[kChats]);
    tabRow->addWidget(m_tabs[kContacts]);
    auto* top = new QVBoxLayout;
    top->setContentsMargins(kPageMargin, 8, kPageMargin, 0);
    top->setSpacing(8);
    top->addWidget(m_archiveSwitch);
    top->addWidget(m_search);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addLayout(tabRow);
    layout->addWidget(m_viewport, 1);

    connect(m_archiveSwitch, &QCheckBox::toggled, this, [this](bool on) {
        // Goes to the chats model alone; the switch is hidden while contacts are shown.
        m_models[kChats]->setShowingArchived(on);
        render();
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Both models get the query, so the other tab is already filtered when the user turns to
        // it.
        for (DirectoryListModel* model : m_models) model->setQuery(text);
        render();
    });
    connect(m_compose, &QToolButton::clicked, this, &HaldenDirectory::compose);
    // The compose button's tooltip depends on the tab as well as the language, so it is set in
    // render and needs this extra call.
    connect(&l10n::language(), &l10n::Language::changed, this, &HaldenDirectory::render);
    render();
}

HaldenDirectory::~HaldenDirectory() = default;

// Ignores a number that is not a page. The strip slides if the widget is visible and jumps
// otherwise, so the first showing does not start with a moving page.
void HaldenDirectory::setTab(int tab) {
    if (tab != kChats && tab != kContacts) return;
    m_tab = tab;
    placePages(isVisible());
    render();
}

void HaldenDirectory::render() {
    const bool contacts = m_tab == kContacts;
    m_archiveSwitch->setVisible(!contacts);
    for (int page : {kChats, kContacts}) {
        m_tabs[page]->setChecked(page == m_tab);
        // Looks at the filtered rows: a search without a match shows the empty page too.
        m_pages[page]->setCurrentIndex(m_models[page]->rowCount() == 0 ? 1 : 0);
    }
    const QString tip = l10n::tr(contacts ? "s185" : "s186");
    // The icon in the container's content colour, which the palette does not carry.
    m_compose->setIcon(
        materialIcon(contacts ? Icon::PersonAdd : Icon::Edit, QColor::fromRgba(m_theme.colors.onPrimaryContainer)));
    m_compose->setToolTip(tip);
    m_compose->setAccessibleName(tip);
    // The viewport is a sibling that fills the same corner, so the button has to be stacked above
    // it.
    m_compose->raise();
}

// Lays the pages out for the current viewport and brings the chosen one into view. At a width of
// 400 the strip is 800 wide, contacts sit at x = 400, and showing them moves the strip to x =
// -400.
void HaldenDirectory::placePages(bool animate) {
    const QSize size = m_viewport->size();
    m_strip->resize(size.width() * 2, size.height());
    for (int page : {kChats, kContacts})
        m_pages[page]->setGeometry(page * size.width(), 0, size.width(), size.height());
    const QPoint target(-m_tab * size.width(), 0);
    // A running slide is stopped first; the next one starts from where the strip is now, so a
    // quick change of tabs does not jump.
    m_slide->stop();
    if (animate && m_strip->pos() != target) {
        m_slide->setStartValue(m_strip->pos());
        m_slide->setEndValue(target);
        m_slide->start();
    } else {
        m_strip->move(target);
    }
}

void HaldenDirectory::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize moves the target with the width, so the strip is placed at once; sliding would show
    // parts of both pages.
    placePages(false);
    // The button is in no layout and is placed by hand: in a widget of 400 by 700 its corner is at
    // 400 - 18 - 56 = 326 and 700 - 18 - 56 = 626.
    m_compose->move(width() - kComposeMargin - kComposeSize, height() - kComposeMargin - kComposeSize);
    m_compose->raise();
    if (m_sheet) m_sheet->setGeometry(rect());
}

bool HaldenDirectory::eventFilter(QObject* watched, QEvent* event) {
    // A horizontal swipe over either list turns the page.
    if (event->type() == QEvent::MouseButtonPress) {
        // Global coordinates, because the list under the pointer can itself be moving with the
        // strip.
        m_swipeStart = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        m_swiping = true;
    } else if (event->type() == QEvent::MouseButtonRelease && m_swiping) {
        m_swiping = false;
        const QPoint moved = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_swipeStart;
        // Moving by (-120, 20) turns to contacts; (-120, 70) drifts too far and counts as
        // scrolling, and (-60, 0) is too short.
        if (std::abs(moved.x()) > kSwipeDistance && std::abs(moved.y()) < kSwipeDrift) {
            setTab(moved.x() < 0 ? kContacts : kChats);
            // Consumes the release, so the list does not handle the end of a swipe as its own.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HaldenDirectory::openRow(int page, int row) {
    // Opening a row ends typing in the search field; focus elsewhere is left alone.
    if (QWidget* focused = focusWidget(); focused == m_search) focused->clearFocus();
    // Held by value, so a model reset set off by the callback cannot change it.
    const QString item = m_models[page]->row(row).item;
    if (page == kContacts) {
        m_actions.openContact(item);
    } else {
        m_actions.openPeer(item, std::nullopt);
    }
}

void HaldenDirectory::compose() {
    if (m_tab == kContacts) {
        // No contact is named, which makes this the adding case; the edit entry in showActions
        // passes a peer.
        m_actions.editContact(std::nullopt);
    } else {
        m_actions.newChat();
    }
}

void HaldenDirectory::showActions(int page, int row) {
    // A copy of the row: the entries keep its key and flags, not its index, so they still act on
    // the same chat or contact if the model is reset while the sheet is open.
    const DirectoryRow item = m_models[page]->row(row);
    QList<HaldenActionSheet::Entry> entries;
    if (page == kChats) {
        entries.append({QStringLiteral("pin"), Icon::PushPin, l10n::tr(item.pinned ? "tools_unpin" : "tools_pin"),
                        [this, key = item.item, pinned = item.pinned] {
                            // Stores the opposite of the state the sheet was opened with, which is
                            // what the label promised, even if the flag has changed since.
                            toggleFlag(key, QString::fromLatin1(directory_keys::kPinned), !pinned);
                        }});
        entries.append({QStringLiteral("archive"), item.archived ? Icon::Unarchive : Icon::Archive,
                        l10n::tr(item.archived ? "tools_unarchive" : "tools_archive_chat"),
                        [this, key = item.item, archived = item.archived] {
                            toggleFlag(key, QString::fromLatin1(directory_keys::kArchived), !archived);
                        }});
        entries.append({QStringLiteral("delete"), Icon::Delete, l10n::tr("s067"),
                        [this, key = item.item] { m_actions.deleteChat(key); }});
    } else {
        entries.append({QStringLiteral("edit"), Icon::Edit, l10n::tr("s196"),
                        [this, peer = item.peer] { m_actions.editContact(peer); }});
        entries.append({QStringLiteral("delete"), Icon::Delete, l10n::tr("s197"),
                        [this, peer = item.peer] { m_actions.deleteContact(peer); }});
    }
    // A sheet still open is replaced, so no two lie on top of each other.
    delete m_sheet;
    m_sheet = new HaldenActionSheet(entries, m_theme, this);
    // The sheet is outside the layout; it gets its size here and again in resizeEvent.
    m_sheet->setGeometry(rect());
    m_sheet->show();
    m_sheet->raise();
}

// Changes nothing in the row itself, so a failed save leaves nothing to undo; flagFailed just
// tells the user.
void HaldenDirectory::toggleFlag(const QString& key, const QString& flag, bool value) {
    // The rows follow the stored flag through the client's revision.
    launch(this, m_actions.directory.setChatFlag(key, flag, value), &HaldenDirectory::flagFailed);
}

// The notice is the same for each failure, so the exception is not examined.
void HaldenDirectory::flagFailed(std::exception_ptr) {
    if (m_actions.showNotice) m_actions.showNotice(l10n::tr("tools_save_error"));
}

}  // namespace tarvo
