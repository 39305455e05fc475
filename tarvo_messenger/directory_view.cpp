/*
 * Shows one pane that lists either chats or contacts and hands what the user does there to the
 * callbacks in DirectoryActions. The constructor builds both models and both lists up front; the
 * archive switch, page choice and search change their state first and then call render, which
 * derives the visible controls, labels and stacked page from m_showingContacts and the current
 * model's row count. Model resets and language changes lead to render too. Rows and their menus
 * pass ids on to the actions, except pin and archive, which run as coroutines on the directory
 * controller and report back only a failure.
 */
#include "tarvo_messenger/directory_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/directory/directory_list_model.h"
#include "tarvo_messenger/directory/directory_list_view.h"
#include "tarvo_messenger/directory/directory_row_delegate.h"
#include "tarvo_messenger/directory_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

// Gives both lists the row menu button but only chats the pin mark. Avatar and badge share the
// highlight colours of the given palette, read once while the constructor builds the lists.
DirectoryRowDelegate* plainDelegate(const QPalette& palette, bool chats) {
    DirectoryRowLook look;
    look.menuButton = true;
    look.pinMark = chats;
    look.avatarFill = palette.color(QPalette::Highlight);
    look.avatarText = palette.color(QPalette::HighlightedText);
    look.badgeFill = palette.color(QPalette::Highlight);
    look.badgeText = palette.color(QPalette::HighlightedText);
    return new DirectoryRowDelegate(look);
}

}  // namespace

// m_actions is declared before the models and so is initialised first; they must take the
// directory from the member, because the parameter of the same purpose has already been moved
// from.
DirectoryView::DirectoryView(DirectoryActions actions, std::function<void()> communities, QWidget* parent)
    : QWidget(parent),
      m_actions(std::move(actions)),
      m_communities(std::move(communities)),
      m_archiveSwitch(new QCheckBox(this)),
      m_pageChoice(new QButtonGroup(this)),
      m_search(new QLineEdit(this)),
      m_addButton(new QPushButton(this)),
      m_communitiesButton(new QPushButton(l10n::tr("s187"), this)),
      m_pages(new QStackedWidget(this)),
      m_chatModel(new DirectoryListModel(m_actions.directory, DirectoryListModel::Page::Chats, plainChatRow,
                                         plainContactRow, this)),
      m_contactModel(new DirectoryListModel(m_actions.directory, DirectoryListModel::Page::Contacts, plainChatRow,
                                            plainContactRow, this)),
      m_chatList(new DirectoryListView(plainDelegate(palette(), true), this)),
      m_contactList(new DirectoryListView(plainDelegate(palette(), false), this)),
      m_empty(new QLabel(this)) {
    m_archiveSwitch->setObjectName(QStringLiteral("archiveSwitch"));
    m_archiveSwitch->setProperty("switch", true);
    m_search->setObjectName(QStringLiteral("search"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_communitiesButton->setObjectName(QStringLiteral("communitiesButton"));
    m_chatList->setObjectName(QStringLiteral("chatList"));
    m_contactList->setObjectName(QStringLiteral("contactList"));
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_chatList->setModel(m_chatModel);
    m_contactList->setModel(m_contactModel);
    m_search->setClearButtonEnabled(true);
    setButtonKind(m_communitiesButton, ButtonKind::Text, Icon::Groups);
    m_search->addAction(materialIcon(Icon::Search), QLineEdit::LeadingPosition);

    auto* chatsChoice = new QPushButton(this);
    auto* contactsChoice = new QPushButton(this);
    // Every fixed text follows the language, as the rest of the window does.
    l10n::followLanguage(this, [this, chatsChoice, contactsChoice] {
        m_archiveSwitch->setText(l10n::tr("tools_archive"));
        m_search->setPlaceholderText(l10n::tr("s184"));
        m_search->setAccessibleName(l10n::tr("s184"));
        chatsChoice->setText(l10n::tr("s182"));
        contactsChoice->setText(l10n::tr("s183"));
    });
    chatsChoice->setObjectName(QStringLiteral("chatsChoice"));
    contactsChoice->setObjectName(QStringLiteral("contactsChoice"));
    for (QPushButton* choice : {chatsChoice, contactsChoice}) choice->setCheckable(true);
    chatsChoice->setIcon(materialIcon(Icon::ChatBubbleOutline, IconTone::OnSurface));
    contactsChoice->setIcon(materialIcon(Icon::PeopleOutline, IconTone::OnSurface));
    for (QPushButton* choice : {chatsChoice, contactsChoice, m_addButton}) choice->setIconSize(kButtonIconBox);
    // The ids 0 for chats and 1 for contacts are a contract: the idClicked handler tests for 1,
    // and showContacts looks its button up by the same numbers.
    m_pageChoice->addButton(chatsChoice, 0);
    m_pageChoice->addButton(contactsChoice, 1);
    m_pageChoice->setExclusive(true);
    // Needs both buttons in the group already, since it works on the list the group returns.
    joinSegments(m_pageChoice->buttons());
    // Agrees with m_showingContacts, which starts as false; the two must start out equal because
    // render reads only the field.
    chatsChoice->setChecked(true);

    auto* choiceRow = new QHBoxLayout;
    choiceRow->setSpacing(0);
    choiceRow->addWidget(chatsChoice);
    choiceRow->addWidget(contactsChoice);
    m_pages->addWidget(m_chatList);
    m_pages->addWidget(m_contactList);
    // One label is the empty state of both pages, so render sets its text each time before showing
    // it.
    m_pages->addWidget(m_empty);

    // The controls keep the page margin; the lists span the pane, their rows inset themselves.
    auto* controls = new QVBoxLayout;
    controls->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, 0);
    controls->setSpacing(8);
    controls->addWidget(m_archiveSwitch);
    controls->addLayout(choiceRow);
    controls->addWidget(m_search);
    controls->addWidget(m_addButton);
    controls->addWidget(m_communitiesButton, 0, Qt::AlignLeft);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addLayout(controls);
    layout->addWidget(m_pages, 1);

    // Only the chat model knows an archive. render must follow the change, because the other set
    // of chats may be empty while this one was not, or the reverse.
    connect(m_archiveSwitch, &QCheckBox::toggled, this, [this](bool on) {
        m_chatModel->setShowingArchived(on);
        render();
    });
    // idClicked answers clicks and not setChecked, so showContacts can check a button without
    // being called again.
    connect(m_pageChoice, &QButtonGroup::idClicked, this, [this](int id) { showContacts(id == 1); });
    // Both models take the text, including the one not on screen, so the filter already applies
    // when the user changes page.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_chatModel->setQuery(text);
        m_contactModel->setQuery(text);
        render();
    });
    // The page is read at the moment of the click, so one connection serves both meanings of the
    // button. A contact edit without a peer id gets std::nullopt.
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        if (m_showingContacts) {
            m_actions.editContact(std::nullopt);
        } else {
            m_actions.newChat();
        }
    });
    connect(m_communitiesButton, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so the catalogue callback may be left out;
        // back and showNotice are tested in the same way.
        if (m_communities) m_communities();
    });
    for (DirectoryListView* list : {m_chatList, m_contactList}) {
        // A row number means nothing without its model, so each connection captures which list it
        // belongs to.
        const bool contacts = list == m_contactList;
        connect(list, &DirectoryListView::rowOpened, this, [this, contacts](int row) { openRow(contacts, row); });
        connect(list, &DirectoryListView::rowActionsRequested, this,
                [this, contacts](int row, const QPoint& at) { showRowActions(contacts, row, at); });
        connect(list, &DirectoryListView::backRequested, this, [this] {
            if (m_actions.back) m_actions.back();
        });
    }
    // A reset can take a model from some rows to none or back, for example when the last chat is
    // deleted; render then swaps the list and the empty text.
    for (DirectoryListModel* model : {m_chatModel, m_contactModel}) {
        connect(model, &QAbstractItemModel::modelReset, this, &DirectoryView::render);
    }
    // The add button's label and the empty text depend on the page as well as the language, so
    // render sets them and has to run again here.
    connect(&l10n::language(), &l10n::Language::changed, this, &DirectoryView::render);
    // Gives the add button its first text and icon and picks the first page, before any signal has
    // arrived.
    render();
}

DirectoryView::~DirectoryView() = default;

// The field has to change before render, which reads it. After a click the button is already
// checked and setChecked changes nothing.
void DirectoryView::showContacts(bool contacts) {
    m_showingContacts = contacts;
    m_pageChoice->button(contacts ? 1 : 0)->setChecked(true);
    render();
}

// Works from the current state alone and keeps nothing between calls, so it may be called
// repeatedly and from any of the signals above.
void DirectoryView::render() {
    const bool contacts = m_showingContacts;
    m_archiveSwitch->setVisible(!contacts);
    m_communitiesButton->setVisible(!contacts);
    m_addButton->setText(l10n::tr(contacts ? "s185" : "s186"));
    m_addButton->setIcon(materialIcon(contacts ? Icon::PersonAdd : Icon::AddComment, IconTone::OnPrimary));
    DirectoryListModel* model = contacts ? m_contactModel : m_chatModel;
    DirectoryListView* list = contacts ? m_contactList : m_chatList;
    if (model->rowCount() == 0) {
        m_empty->setText(l10n::tr(contacts ? "s188" : "s189"));
        m_pages->setCurrentWidget(m_empty);
    } else {
        m_pages->setCurrentWidget(list);
    }
}

// For a contact the row's item goes to openContact; for a chat it is the conversation key and goes
// to openPeer.
void DirectoryView::openRow(bool contacts, int row) {
    const DirectoryRow& item = (contacts ? m_contactModel : m_chatModel)->row(row);
    if (contacts) {
        m_actions.openContact(item.item);
    } else {
        m_actions.openPeer(item.item, std::nullopt);
    }
}

void DirectoryView::showRowActions(bool contacts, int row, const QPoint& globalPosition) {
    // Takes a copy, as the code below reads several fields of the row. The menu entries in turn
    // capture their own values, because popup returns at once and the model may reset while the
    // menu is open.
    const DirectoryRow item = (contacts ? m_contactModel : m_chatModel)->row(row);
    auto* menu = new QMenu(this);
    // Each request builds a new menu; Qt deletes it once it closes, and the parent covers the case
    // where the view goes first.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (contacts) {
        menu->setTitle(l10n::tr("s195", {item.peer}));
        menu->addAction(l10n::tr("s196"), this, [this, peer = item.peer] { m_actions.editContact(peer); });
        menu->addAction(l10n::tr("s197"), this, [this, peer = item.peer] { m_actions.deleteContact(peer); });
    } else {
        // A chat without a title is named by its peer id.
        menu->setTitle(l10n::tr("s198", {item.title.isEmpty() ? item.peer : item.title}));
        // Label and value come from the same captured state: a pinned row offers unpin and sends
        // false. The entry sets a definite value, so it does what its label says even if the flag
        // has changed meanwhile.
        menu->addAction(l10n::tr(item.pinned ? "tools_unpin" : "tools_pin"), this,
                        [this, key = item.item, pinned = item.pinned] {
                            toggleFlag(key, QString::fromLatin1(directory_keys::kPinned), !pinned);
                        });
        menu->addAction(l10n::tr(item.archived ? "tools_unarchive" : "tools_archive_chat"), this,
                        [this, key = item.item, archived = item.archived] {
                            toggleFlag(key, QString::fromLatin1(directory_keys::kArchived), !archived);
                        });
        // Communities and direct chats share the delete action; only the wording differs.
        menu->addAction(l10n::tr(item.community ? "s090" : "s067"), this,
                        [this, key = item.item] { m_actions.deleteChat(key); });
    }
    menu->popup(globalPosition);
}

// setChatFlag takes key and flag by value, so its coroutine does not depend on these references
// after the call returns. Nothing in the view is changed in advance, so a failure leaves nothing
// to undo.
void DirectoryView::toggleFlag(const QString& key, const QString& flag, bool value) {
    // The list follows the stored flag through the client's revision.
    launch(this, m_actions.directory.setChatFlag(key, flag, value), &DirectoryView::flagFailed);
}

// Every failure gives the same notice, whatever the exception holds; without showNotice it passes
// silently.
void DirectoryView::flagFailed(std::exception_ptr) {
    if (m_actions.showNotice) m_actions.showNotice(l10n::tr("tools_save_error"));
}

}  // namespace tarvo
