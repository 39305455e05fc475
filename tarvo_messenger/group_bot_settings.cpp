/*
 * Draws one community's bot page from a state object that the controller owns, keeping no copy of
 * its own. User actions go to the controller, as plain calls or as coroutines started with launch,
 * and its stateChanged signal leads back to render, which redraws the whole page. The controller
 * reaches back for confirmation through a callback handed to it at construction. The controller
 * has to exist before the signals are connected, and the signals before the first load, so that
 * the load's changes reach the page.
 */
#include "tarvo_messenger/group_bot_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/community/group_bot_controller.h"
#include "tarvo_messenger/community/page_bar.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"
#include "tarvo_messenger/theme/wrapping_check_box.h"

namespace tarvo {

namespace {

// Margin in pixels around the scrolled column; the bar above it stays flush with the page edges.
constexpr int kInset = 16;

// The text can be marked with the mouse, so ids, origins and the command line can be copied out of
// a card. Word wrap keeps long values from widening the page.
QLabel* selectableLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// The strings are taken by value because a coroutine can outlive its caller's arguments. The inner
// task sits in a named local and is then moved into the await, so the call and its temporaries are
// finished before this coroutine suspends.
QCoro::Task<bool> confirmGrantChange(QWidget* context, QString title, QString body) {
    QCoro::Task<bool> asking =
        confirmQuestion(context, {QStringLiteral("confirmGrant"), std::move(title), std::move(body), l10n::tr("s066"),
                                  l10n::tr("group_ai_confirm")});
    co_return co_await std::move(asking);
}

// The controller starts as null because its confirmation callback needs a guarded pointer to this
// page, which the body sets up first. Widgets created here with the page as parent move to the
// scrolled content once they are added to its column.
GroupBotSettings::GroupBotSettings(DirectoryController& directory, QString chatId, bool manager, QWidget* parent)
    : QWidget(parent),
      m_controller(nullptr),
      m_refresh(makeIconButton(Icon::Refresh, "group_ai_refresh", QStringLiteral("refresh"), this)),
      m_progress(new QProgressBar(this)),
      m_error(new QLabel(this)),
      m_cards(new QVBoxLayout),
      m_choice(makeDropDown(this)),
      m_reply(new WrappingCheckBox(l10n::tr("group_ai_reply"), this)),
      m_request(new QPushButton(l10n::tr("group_ai_request"), this)) {
    // The callback may be called from a coroutine that is still running when the page has been
    // destroyed. The QPointer then yields null instead of a dangling address.
    QPointer<GroupBotSettings> self(this);
    // The dialog hangs off this page; a page gone answers no.
    GroupBotController::Confirm confirm = [self](QString title, QString body) {
        return confirmGrantChange(self.data(), std::move(title), std::move(body));
    };
    // A child of the page, so it is destroyed with it. It must be created before the connections
    // and the first render below, which dereference it.
    m_controller = new GroupBotController(directory, std::move(chatId), manager, std::move(confirm), this);
    setObjectName(QStringLiteral("groupBotSettings"));
    auto* bar = new PageBar(l10n::tr("group_ai_title"), this);
    bar->addTrailing(m_refresh);
    m_progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 makes Qt show a moving busy bar with no percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_choice->setObjectName(QStringLiteral("choice"));
    m_choice->setPlaceholderText(l10n::tr("group_ai_choose"));
    m_choice->setAccessibleName(l10n::tr("group_ai_choose"));
    m_reply->setObjectName(QStringLiteral("reply"));
    m_request->setObjectName(QStringLiteral("request"));

    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it and all that its column holds.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(12);
    auto* consent = new QLabel(l10n::tr("group_ai_consent"), content);
    consent->setObjectName(QStringLiteral("consent"));
    consent->setWordWrap(true);
    column->addWidget(consent);
    column->addWidget(m_progress);
    column->addWidget(m_error);
    column->addLayout(m_cards);
    column->addWidget(m_choice);
    column->addWidget(m_reply);
    column->addWidget(m_request, 0, Qt::AlignLeft);
    column->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    limitPageWidth(scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);

    connect(bar, &PageBar::backRequested, this, &GroupBotSettings::closeRequested);
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { launch(this, m_controller->load(), &GroupBotSettings::failed); });
    // QComboBox emits activated only when the user picks an entry, so the index that render sets
    // does not come back as a choice. The bot id travels as item data, independent of the
    // displayed name.
    connect(m_choice, &QComboBox::activated, this,
            [this](int index) { m_controller->choose(m_choice->itemData(index).toString()); });
    // The clicked signal, unlike toggled, is not emitted by setChecked, so render can write the
    // box without calling setReply again.
    connect(m_reply, &QCheckBox::clicked, m_controller, &GroupBotController::setReply);
    connect(m_request, &QPushButton::clicked, this,
            [this] { launch(this, m_controller->requestChosen(), &GroupBotSettings::failed); });
    // Connected before the load starts. The explicit render afterwards draws the initial state,
    // for which no signal has reached this page.
    connect(m_controller, &GroupBotController::stateChanged, this, &GroupBotSettings::render);
    render(m_controller->state());
    launch(this, m_controller->load(), &GroupBotSettings::failed);
}

GroupBotSettings::~GroupBotSettings() = default;

// Sets everything that depends on the state on each call, so calls may repeat and none relies on
// what an earlier one left behind. While busy, each control that could start another action is
// disabled.
void GroupBotSettings::render(const GroupBotState& state) {
    m_refresh->setEnabled(!state.busy);
    m_progress->setVisible(state.busy);
    m_error->setText(state.errorKey.isEmpty() ? QString() : l10n::tr(state.errorKey));
    m_error->setVisible(!state.errorKey.isEmpty());
    renderCards(state);
    {
        // Clearing and refilling the list moves the current index. The blocker keeps those
        // intermediate steps from being signalled and ends with this scope.
        const QSignalBlocker blocker(m_choice);
        m_choice->clear();
        for (const OwnBotChoice& bot : state.eligible) m_choice->addItem(bot.name, bot.id);
        // Index -1 selects nothing and shows the placeholder. With eligible bots a and b and b
        // chosen, findData gives 1; it also gives -1 for an id that is not in the list.
        m_choice->setCurrentIndex(state.chosenBotId ? m_choice->findData(*state.chosenBotId) : -1);
    }
    m_choice->setEnabled(!state.busy);
    m_reply->setChecked(state.reply);
    m_reply->setEnabled(!state.busy);
    m_request->setEnabled(!state.busy && state.chosenBotId.has_value());
}

// Replaces every card instead of updating it, so the positions held by the buttons match the
// installed list of the state just drawn.
void GroupBotSettings::renderCards(const GroupBotState& state) {
    while (QLayoutItem* item = m_cards->takeAt(0)) {
        // Deferred because this can run inside the clicked signal of a button on one of these
        // cards, when the action changes the state at once. Deleting directly would destroy the
        // sender during its own signal. The layout item does not own the widget and is deleted
        // separately.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (int i = 0; i < state.installed.size(); ++i) {
        const CommunityBotCard& bot = state.installed.at(i);
        auto* card = new QFrame(this);
        card->setObjectName(QStringLiteral("card"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(16, 12, 16, 12);
        layout->setSpacing(4);
        auto* name = selectableLabel(bot.name + QStringLiteral(" \u00B7 ") + bot.ownerId, card);
        setTextStyle(name, TextStyle::TitleMedium);
        layout->addWidget(name);
        layout->addWidget(selectableLabel(bot.serviceOrigin, card));
        // An effective grant wins over a pending one: with both flags set the card says active,
        // with only pending set it says pending, and with neither it says inactive.
        const char* status = bot.effective ? "group_ai_active" : bot.pending ? "group_ai_pending" : "group_ai_inactive";
        auto* statusLabel = new QLabel(l10n::tr(status), card);
        statusLabel->setObjectName(QStringLiteral("status"));
        layout->addWidget(statusLabel);
        layout->addWidget(new QLabel(l10n::tr(bot.reply ? "group_ai_reply" : "group_ai_read"), card));
        auto* command =
            selectableLabel(QStringLiteral("/companion ") + bot.botId + u' ' + l10n::tr("group_ai_question"), card);
        command->setObjectName(QStringLiteral("command"));
        layout->addWidget(command);
        auto* buttons = new QHBoxLayout;
        // The two permissions are independent, so a card can have both buttons, one or none.
        if (bot.canApprove) {
            auto* approve = new QPushButton(l10n::tr("group_ai_approve"), card);
            approve->setObjectName(QStringLiteral("approve"));
            approve->setEnabled(!state.busy);
            // The handler captures the position in the installed list, not the bot. It is
            // therefore valid only for the state that built this card, and a new state brings new
            // cards.
            connect(approve, &QPushButton::clicked, this,
                    [this, i] { launch(this, m_controller->approve(i), &GroupBotSettings::failed); });
            buttons->addWidget(approve);
        }
        if (bot.canRevoke) {
            auto* revoke = new QPushButton(l10n::tr("group_ai_revoke"), card);
            revoke->setObjectName(QStringLiteral("revoke"));
            setButtonKind(revoke, ButtonKind::Text);
            revoke->setEnabled(!state.busy);
            connect(revoke, &QPushButton::clicked, this,
                    [this, i] { launch(this, m_controller->revoke(i), &GroupBotSettings::failed); });
            buttons->addWidget(revoke);
        }
        buttons->addStretch();
        layout->addLayout(buttons);
        m_cards->addWidget(card);
    }
}

void GroupBotSettings::failed(std::exception_ptr) {
    // The controller turns every failure into its error line.
}

}  // namespace tarvo
