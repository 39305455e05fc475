/*
 * Builds two pages, a searchable catalogue of communities and the details of one community with
 * its members, each over a controller that holds the data. A constructor lays out the widgets,
 * connects stateChanged to render(), draws the current state and starts the first load. From then
 * on user actions go to the controller and come back as a new state, from which render() sets the
 * widgets afresh. Work that waits for a dialog or a reply runs as a coroutine handed to launch().
 * Neither page closes itself; it emits closeRequested and leaves the rest to its host.
 */
#include "tarvo_messenger/community_screens.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/community/community_catalog_controller.h"
#include "tarvo_messenger/community/community_edit_dialog.h"
#include "tarvo_messenger/community/community_info_controller.h"
#include "tarvo_messenger/community/community_member_list.h"
#include "tarvo_messenger/community/community_member_model.h"
#include "tarvo_messenger/community/page_bar.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/theme/centred_column.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/list_item_delegate.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using nlohmann::ordered_json;

namespace {

constexpr int kInset = kPageMargin;
// The member list's share of the info page's spare height, against 1 for the
// blank below the page's last button.
constexpr int kMembersShare = 1000;

QProgressBar* thinProgress(QWidget* parent) {
    auto* progress = new QProgressBar(parent);
    progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 makes Qt show a moving busy bar without a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(2);
    return progress;
}

QLabel* errorLine(QWidget* parent) {
    auto* error = new QLabel(parent);
    error->setObjectName(QStringLiteral("error"));
    error->setProperty("role", QStringLiteral("error"));
    error->setWordWrap(true);
    return error;
}

QFrame* divider(QWidget* parent) {
    return makeDivider(parent);
}

void showError(QLabel* label, const QString& key) {
    label->setText(key.isEmpty() ? QString() : l10n::tr(key));
    label->setVisible(!key.isEmpty());
}

// Asks before leaving or deleting a community; true only for a yes.
QCoro::Task<bool> confirmRemoval(QWidget* context, bool deleting) {
    QCoro::Task<bool> asking = confirmQuestion(
        context, {QStringLiteral("confirmCommunityRemoval"), l10n::tr(deleting ? "s346" : "s347"),
                  l10n::tr(deleting ? "s348" : "s349"), l10n::tr("s066"), l10n::tr(deleting ? "s350" : "s093")});
    co_return co_await std::move(asking);
}

// The community's details: as tall as their text at the given width, so
// they take no more room from the member list than they need, and scrolled
// only when the page is too short for them.
class DetailsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // QScrollArea caps its own hint at a size derived from the font, which could cut long details
    // short. This one asks the content instead: if the text needs 300 pixels at the viewport's
    // width and the frame is 1 wide, the height is 302. Before there is a width to wrap at, the
    // content's plain hint is used.
    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        const int width = viewport()->width();
        const int height =
            content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width) : content->sizeHint().height();
        return {content->sizeHint().width() + frame, height + frame};
    }

protected:
    // updateGeometry() makes the layout ask sizeHint() again. A change of height alone leaves the
    // wanted height as it was, so it starts no new layout round.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // Wrapped text wants another height at another width.
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }
};

}  // namespace

// ---- catalogue ----

CommunityCatalogScreen::CommunityCatalogScreen(DirectoryController& directory, QWidget* parent)
    : QWidget(parent),
      m_controller(new CommunityCatalogController(directory, this)),
      m_search(new QLineEdit(this)),
      m_error(errorLine(this)),
      m_progress(thinProgress(this)),
      m_list(new QListWidget(this)),
      m_empty(new QLabel(l10n::tr("s337"), this)),
      m_more(new QPushButton(l10n::tr("s338"), this)) {
    setObjectName(QStringLiteral("communityCatalog"));
    auto* bar = new PageBar(l10n::tr("s187"), this);
    auto* create = new QPushButton(l10n::tr("s334"), this);
    create->setObjectName(QStringLiteral("create"));
    setButtonKind(create, ButtonKind::Filled, Icon::Add);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(l10n::tr("s335"));
    m_search->setAccessibleName(l10n::tr("s335"));
    m_list->setObjectName(QStringLiteral("communities"));
    m_list->setWordWrap(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Wrapped descriptions give rows of different heights, so the list must not reuse one row's
    // size for the others.
    m_list->setUniformItemSizes(false);
    m_list->setItemDelegate(new ListItemDelegate(m_list));
    m_list->setMouseTracking(true);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_more->setObjectName(QStringLiteral("more"));
    setButtonKind(m_more, ButtonKind::Text);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kInset, 8, kInset, 8);
    body->setSpacing(8);
    body->addWidget(create, 0, Qt::AlignLeft);
    body->addWidget(m_search);
    body->addWidget(m_error);
    body->addWidget(m_progress);
    // The list spans the page; its items keep their own inset.
    auto* end = new QVBoxLayout;
    end->setContentsMargins(kInset, 0, kInset, kInset);
    end->addWidget(m_empty);
    end->addWidget(m_more, 0, Qt::AlignHCenter);
    layOutListPage(this, bar, body, m_list, end);

    // Going back passes nothing; openTask() and createTask() pass the conversation key instead.
    connect(bar, &PageBar::backRequested, this, [this] { Q_EMIT closeRequested({}); });
    connect(create, &QPushButton::clicked, this,
            [this] { launch(this, createTask(), &CommunityCatalogScreen::failed); });
    connect(m_search, &QLineEdit::textChanged, m_controller, &CommunityCatalogController::setQuery);
    connect(m_more, &QPushButton::clicked, this,
            [this] { launch(this, m_controller->load(), &CommunityCatalogScreen::failed); });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        launch(this, openTask(item->data(Qt::UserRole).toInt()), &CommunityCatalogScreen::failed);
    });
    // Connected before the first load, so no state the load announces is missed; the explicit
    // render() draws the state that precedes it.
    connect(m_controller, &CommunityCatalogController::stateChanged, this, &CommunityCatalogScreen::render);
    render(m_controller->state());
    launch(this, m_controller->load(), &CommunityCatalogScreen::failed);
}

CommunityCatalogScreen::~CommunityCatalogScreen() = default;

void CommunityCatalogScreen::render(const CommunityCatalogState& state) {
    showError(m_error, state.errorKey);
    m_progress->setVisible(state.busy);
    // Items, not widgets: the list stays cheap however many pages arrive.
    m_list->clear();
    // shown holds positions in loaded, and each item carries that position, not its row. With
    // shown {0, 3} the second item stores 3, so a click on it opens loaded entry 3 although it
    // stands in row 1.
    for (const int index : state.shown) {
        const CommunityRow& row = state.loaded.at(index);
        const QString subtitle =
            l10n::tr("s336", {communityKind(row.channel), QString::number(row.memberCount), row.description});
        QString text = row.title + u'\n' + subtitle;
        // An empty description leaves a last empty line that the list would elide.
        while (text.endsWith(u'\n')) text.chop(1);
        // Made with m_list as parent, the item is appended to the list and owned by it; clear()
        // deletes it at the next render.
        auto* item = new QListWidgetItem(materialIcon(row.channel ? Icon::Campaign : Icon::Groups), text, m_list);
        item->setToolTip(text);
        item->setData(Qt::UserRole, index);
    }
    // Judged by what is loaded, not by what the search leaves, and held back while busy so that it
    // does not flash up before the first page arrives.
    m_empty->setVisible(state.loaded.isEmpty() && !state.busy);
    m_more->setVisible(state.moreAvailable);
    m_more->setEnabled(!state.busy);
}

// A missing key means that nothing was opened, and the page then stays. The page may be gone once
// the wait ends, so self is tested before the signal.
QCoro::Task<void> CommunityCatalogScreen::openTask(int index) {
    QPointer<CommunityCatalogScreen> self(this);
    const std::optional<QString> key = co_await m_controller->open(index);
    if (self && key) Q_EMIT closeRequested(*key);
}

// Passing no record asks the dialog for a new community, where editTask() passes the existing one.
// If nothing comes back the catalogue stays; otherwise the new record is opened and the page
// closes with its key, as after a click on a row.
QCoro::Task<void> CommunityCatalogScreen::createTask() {
    QPointer<CommunityCatalogScreen> self(this);
    std::optional<ordered_json> record = co_await editCommunity(this, m_controller->directory(), std::nullopt);
    if (!self || !record) co_return;
    const std::optional<QString> key = co_await m_controller->openRecord(std::move(*record));
    if (self && key) Q_EMIT closeRequested(*key);
}

void CommunityCatalogScreen::failed(std::exception_ptr) {
    // The controller turns every failure into its error line.
}

// ---- info ----

CommunityInfoScreen::CommunityInfoScreen(DirectoryController& directory, QString chatId, QWidget* parent)
    : QWidget(parent),
      m_controller(new CommunityInfoController(directory, std::move(chatId), this)),
      m_error(errorLine(this)),
      m_progress(thinProgress(this)),
      m_detailsArea(new DetailsArea(this)),
      m_details(new QWidget),
      m_title(new QLabel(m_details)),
      m_kind(new QLabel(m_details)),
      m_description(new QLabel(m_details)),
      m_memberCount(new QLabel(m_details)),
      m_join(new QPushButton(m_details)),
      m_notifications(new QCheckBox(l10n::tr("s352"), m_details)),
      m_notificationsHint(new QLabel(l10n::tr("s353"), m_details)),
      m_bots(new QPushButton(l10n::tr("group_ai_title"), m_details)),
      m_edit(new QPushButton(l10n::tr("s354"), m_details)),
      m_memberModel(new CommunityMemberModel(this)),
      m_members(new CommunityMemberList(this)),
      m_remove(new QPushButton(this)) {
    setObjectName(QStringLiteral("communityInfo"));
    auto* bar = new PageBar(l10n::tr("s090"), this);
    m_title->setObjectName(QStringLiteral("title"));
    setTextStyle(m_title, TextStyle::HeadlineSmall);
    m_title->setWordWrap(true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_kind->setObjectName(QStringLiteral("kind"));
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setWordWrap(true);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_kind->setProperty("role", QStringLiteral("caption"));
    m_memberCount->setObjectName(QStringLiteral("memberCount"));
    m_memberCount->setProperty("role", QStringLiteral("caption"));
    m_join->setObjectName(QStringLiteral("join"));
    m_notifications->setObjectName(QStringLiteral("notifications"));
    m_notifications->setProperty("switch", true);
    m_notificationsHint->setObjectName(QStringLiteral("smallLabel"));
    m_notificationsHint->setWordWrap(true);
    m_bots->setObjectName(QStringLiteral("bots"));
    setButtonKind(m_bots, ButtonKind::Text, Icon::SmartToy);
    m_edit->setObjectName(QStringLiteral("edit"));
    setButtonKind(m_edit, ButtonKind::Text, Icon::Edit);
    m_remove->setObjectName(QStringLiteral("remove"));
    setButtonKind(m_remove, ButtonKind::Text);
    m_members->setObjectName(QStringLiteral("members"));
    m_members->setModel(m_memberModel);
    m_members->setAccessibleName(l10n::tr("s355"));

    auto* heading = new QLabel(l10n::tr("s355"), this);
    heading->setObjectName(QStringLiteral("membersHeading"));
    setTextStyle(heading, TextStyle::TitleSmall);
    // Kept together so render() can show or hide the section as one; the order here is also the
    // order in the layout below.
    m_memberSection = {divider(this), heading, m_members, divider(this)};

    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    details->addWidget(m_title);
    details->addWidget(m_kind);
    details->addWidget(m_description);
    details->addWidget(m_memberCount);
    details->addWidget(m_join, 0, Qt::AlignLeft);
    details->addWidget(m_notifications);
    details->addWidget(m_notificationsHint);
    details->addWidget(m_bots, 0, Qt::AlignLeft);
    details->addWidget(m_edit, 0, Qt::AlignLeft);
    // The layout is already on m_details, as QScrollArea needs it to be when the widget is set.
    // The area takes over ownership of m_details, which was made without a parent.
    m_detailsArea->setWidget(m_details);
    // The content follows the viewport's width, so the labels wrap instead of scrolling sideways,
    // and DetailsArea can measure them at that width.
    m_detailsArea->setWidgetResizable(true);
    m_detailsArea->setFrameShape(QFrame::NoFrame);

    // The member list scrolls on its own under the details, so only the rows
    // in sight are ever painted. It takes nearly all the spare height, up to
    // its rows' height; what it leaves falls below the leave or delete button.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(kInset, kInset, kInset, kInset);
    body->setSpacing(8);
    body->addWidget(m_error);
    body->addWidget(m_progress);
    body->addWidget(m_detailsArea);
    // Of 1001 spare pixels the list would get 1000 and the blank 1. The details have no share and
    // so get the height DetailsArea asks for.
    for (QWidget* part : m_memberSection) body->addWidget(part, part == m_members ? kMembersShare : 0);
    body->addWidget(m_remove, 0, Qt::AlignLeft);
    // With the member section hidden this is the only stretch left, so the remaining parts stay
    // together at the top.
    body->addStretch(1);
    auto* column = new QWidget(this);
    column->setLayout(body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addLayout(new CentredColumn(column), 1);

    connect(bar, &PageBar::backRequested, this, &CommunityInfoScreen::closeRequested);
    connect(m_join, &QPushButton::clicked, this,
            [this] { launch(this, m_controller->join(), &CommunityInfoScreen::failed); });
    // clicked rather than toggled: render() sets the check box from the state, and toggled would
    // report that as a user's choice and send it back to the controller.
    connect(m_notifications, &QCheckBox::clicked, this,
            [this](bool on) { launch(this, m_controller->setNotifications(on), &CommunityInfoScreen::failed); });
    connect(m_bots, &QPushButton::clicked, this,
            [this] { Q_EMIT botsRequested(m_controller->chatId(), m_controller->controls().botManager); });
    connect(m_edit, &QPushButton::clicked, this, [this] { launch(this, editTask(), &CommunityInfoScreen::failed); });
    connect(m_members, &CommunityMemberList::roleChosen, this, [this](const QString& userId, const QString& role) {
        launch(this, m_controller->setRole(userId, role), &CommunityInfoScreen::failed);
    });
    // Whether the button deletes or leaves is decided at the click, from the controls the
    // controller offers at that moment.
    connect(m_remove, &QPushButton::clicked, this,
            [this] { launch(this, removeTask(m_controller->controls().remove), &CommunityInfoScreen::failed); });
    // removeTask() does not close the page; this signal from the controller does.
    connect(m_controller, &CommunityInfoController::finished, this, &CommunityInfoScreen::closeRequested);
    connect(m_controller, &CommunityInfoController::stateChanged, this, &CommunityInfoScreen::render);
    render(m_controller->state());
    launch(this, m_controller->load(), &CommunityInfoScreen::failed);
}

CommunityInfoScreen::~CommunityInfoScreen() = default;

void CommunityInfoScreen::render(const CommunityInfoState& state) {
    showError(m_error, state.errorKey);
    m_progress->setVisible(state.busy || !state.loaded);
    m_detailsArea->setVisible(state.loaded);
    // Before the first load controls() offers nothing.
    const CommunityControls controls = m_controller->controls();
    for (QWidget* part : m_memberSection) part->setVisible(controls.memberList);
    m_remove->setVisible(controls.leave || controls.remove);
    // The visibility above is settled even for a page without data; the community's fields below
    // are read only once they have been loaded.
    if (!state.loaded) return;
    const CommunityRow& row = state.community;
    m_title->setText(row.title);
    m_kind->setText(l10n::tr("s094", {communityKind(row.channel)}));
    m_description->setText(row.description);
    m_memberCount->setText(l10n::tr("s351", {QString::number(row.memberCount)}));
    m_join->setText(l10n::tr(row.channel ? "s107" : "s108"));
    m_join->setVisible(controls.join);
    m_join->setEnabled(!state.busy);
    m_notifications->setVisible(controls.notificationSwitch);
    m_notificationsHint->setVisible(controls.notificationSwitch);
    // The switch means notifications on, so it is the reverse of muted. A click has already
    // flipped the box; this sets it to what the state says.
    m_notifications->setChecked(!state.viewerMuted);
    m_notifications->setEnabled(!state.busy);
    // Not disabled while busy: the grants page acts on its own.
    m_bots->setVisible(controls.bots);
    m_edit->setVisible(controls.edit);
    m_edit->setEnabled(!state.busy);
    // The role menus stay offered while busy; the controller ignores them then.
    m_memberModel->setMembers(controls.memberList ? state.members : QList<CommunityMember>(), controls);
    // Deleting takes precedence over leaving, and the text for leaving differs by kind: a channel
    // that the viewer can only leave gets s360, any other community s361.
    m_remove->setText(l10n::tr(controls.remove ? "s359" : row.channel ? "s360" : "s361"));
    m_remove->setEnabled(!state.busy);
    // New text can change the wanted height while the width stays the same, and DetailsArea
    // reports by itself only a change of width.
    m_detailsArea->updateGeometry();
}

QCoro::Task<void> CommunityInfoScreen::editTask() {
    QPointer<CommunityInfoScreen> self(this);
    // The shared pointer keeps this record alive for the whole dialog, even if the controller
    // takes up another meanwhile. It is null while there is no record to edit, and then no dialog
    // opens.
    const std::shared_ptr<const ordered_json> record = m_controller->record();
    if (!record) co_return;
    const std::optional<ordered_json> saved = co_await editCommunity(this, m_controller->directory(), *record);
    // Reloaded however the dialog closed.
    if (!self) co_return;
    QCoro::Task<void> loading = m_controller->load();
    co_await loading;
}

// deleting is fixed before the question is asked, so a yes applies to what was asked even if the
// viewer's rights change while the dialog is open. Any other answer, or a page that has gone, ends
// the task without a call.
QCoro::Task<void> CommunityInfoScreen::removeTask(bool deleting) {
    QPointer<CommunityInfoScreen> self(this);
    const bool confirmed = co_await confirmRemoval(this, deleting);
    if (!self || !confirmed) co_return;
    QCoro::Task<void> removing = deleting ? m_controller->remove() : m_controller->leave();
    co_await removing;
}

void CommunityInfoScreen::failed(std::exception_ptr) {
    // The controller turns every failure into its error line.
}

}  // namespace tarvo
