/*
 * Shows the bot editor as a modal dialog and returns the server's reply to whoever opened it.
 * Widgets are built once in the constructor; user input goes to BotEditorController, whose
 * stateChanged signal brings the whole state back to render(). Checkboxes are redrawn from that
 * state with their signals blocked, whereas line edits get their text once and afterwards only
 * report typing. openBotEditor() is the way in: it creates the dialog, waits for it to close,
 * copies the reply, then clears the inputs and schedules deletion.
 */
#include "tarvo_messenger/bots/bot_editor_dialog.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/bots/bot_keys.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/shell/wrapped_label.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/eliding_check_box.h"
#include "tarvo_messenger/theme/wrapping_check_box.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDialogWidth = 480;
constexpr int kDialogHeight = 640;
constexpr int kMaxNameLength = 80;
constexpr int kIndent = 16;

// A switch or checkbox with its subtitle beneath.
QCheckBox* addToggle(QVBoxLayout* column, const QString& name, const char* titleKey, const char* subtitleKey) {
    // Box and subtitle start without a parent; adding them to a column installed on a widget gives
    // them to that widget.
    auto* box = new WrappingCheckBox(l10n::tr(titleKey));
    box->setObjectName(name);
    column->addWidget(box);
    // A null subtitle key gives a bare box, as for the enabled switch.
    if (subtitleKey) {
        QLabel* subtitle = wrappedLabel(l10n::tr(subtitleKey));
        subtitle->setObjectName(u"smallLabel"_s);
        // Under the box's label, not under the box.
        subtitle->setContentsMargins(box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                                         box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box),
                                     0, 0, 0);
        column->addWidget(subtitle);
    }
    return box;
}

// Without the blocker, redrawing a box would emit toggled, call the controller's setter and
// publish again from inside render(). Signals resume when the blocker leaves scope.
void setChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

// Forms the prefix of object names, which keeps the two sections apart: "incomingUrl" against
// "outgoingUrl".
QString directionName(BotDirection direction) {
    return direction == BotDirection::Incoming ? u"incoming"_s : u"outgoing"_s;
}

}  // namespace

// The widgets of one processor direction, made once and shown as the form asks.
struct BotEditorDialog::Processor {
    BotDirection direction = BotDirection::Incoming;
    // The section is shown only while this key is among the form's permissions.
    QString permission;
    // These pointers do not own their widgets; the Qt parent does. They are kept so that rendering
    // and dispose() can reach them.
    QCheckBox* enable = nullptr;
    QLabel* explain = nullptr;
    QWidget* details = nullptr;
    QLineEdit* url = nullptr;
    QLineEdit* timeout = nullptr;
    QLineEdit* priority = nullptr;
    QCheckBox* all = nullptr;
    // Each box keeps its chat, because rendering needs both the id and whether it is a community.
    QList<std::pair<BotChatChoice, QCheckBox*>> chats;
};

BotEditorDialog::BotEditorDialog(std::optional<BotRecord> bot, std::optional<ActionLink> link, ApiTransport& transport,
                                 QList<BotChatChoice> chats, BotContextSource clientContext, QWidget* parent)
    : RequestDialog(parent) {
    setObjectName(u"botEditor"_s);
    setModal(true);
    resize(kDialogWidth, kDialogHeight);
    // As a child of the dialog, the controller dies with it, even in the middle of a save; save()
    // is written to cope with that.
    m_controller = new BotEditorController(std::move(bot), std::move(link), transport, std::move(chats),
                                           std::move(clientContext), this);
    // This is a reference to the controller's live state, not a snapshot, so the render() at the
    // end sees current values.
    const BotEditorState& state = m_controller->state();
    setWindowTitle(l10n::tr(m_controller->isNew() ? "s252" : "s253"));

    auto* title = new QLabel(windowTitle());
    title->setObjectName(u"botEditorTitle"_s);

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);
    // The controller discards a link when a bot is being edited, so these notices appear only for
    // a new bot prefilled from a link.
    if (m_controller->link()) {
        column->addWidget(wrappedLabel(l10n::tr("action_bot_review"), u"botLinkReview"_s));
        const QStringList unknown = m_controller->unknownPermissions();
        if (!unknown.isEmpty()) {
            column->addWidget(wrappedLabel(l10n::tr("action_unknown_permissions", {unknown.join(u", "_s)}),
                                           u"botUnknownPermissions"_s));
        }
    }
    // The initial text is set here and not refreshed by render(), so a redraw cannot move the
    // cursor or undo typing.
    m_name = new QLineEdit(state.name);
    m_name->setObjectName(u"botName"_s);
    m_name->setMaxLength(kMaxNameLength);
    column->addWidget(makeFieldLabel(l10n::tr("s254"), m_name, form));
    column->addWidget(m_name);
    m_url = new QLineEdit(state.url);
    m_url->setObjectName(u"botUrl"_s);
    m_url->setPlaceholderText(u"https://bots.example.com/webhook"_s);
    // This only suggests a keyboard layout to input methods; the address itself is checked when
    // saving.
    m_url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    column->addWidget(makeFieldLabel(u"Webhook URL"_s, m_url, form));
    column->addWidget(m_url);
    column->addWidget(wrappedLabel(l10n::tr("s255")));
    m_autoConnect = addToggle(column, u"botAutoConnect"_s, "s256", "s257");
    m_enabled = addToggle(column, u"botEnabled"_s, "s258", nullptr);
    m_allowBots = addToggle(column, u"botAllowBots"_s, "s259", "s260");
    column->addWidget(wrappedLabel(l10n::tr("bot_client_context")));
    column->addWidget(wrappedLabel(l10n::tr("s261")));
    column->addWidget(wrappedLabel(l10n::tr("s262")));
    for (const auto& [key, label] : botPermissionLabels()) {
        auto* box = new ElidingCheckBox(label);
        box->setObjectName(u"permission:"_s + key);
        column->addWidget(box);
        m_permissions.append({key, box});
        // The key is copied into the lambda because the loop's binding ends with each pass. Using
        // the controller as context drops the connection when it is destroyed.
        connect(box, &QCheckBox::toggled, m_controller,
                [this, key = key](bool on) { m_controller->setPermission(key, on); });
    }
    // Both sections must exist before the first render(), which dereferences them. The order of
    // these calls is also their order on screen.
    m_incoming = buildProcessor(BotDirection::Incoming, column);
    m_outgoing = buildProcessor(BotDirection::Outgoing, column);
    m_allPersonal = addToggle(column, u"botAllPersonal"_s, "s263", "s264");
    column->addWidget(wrappedLabel(l10n::tr("s265")));
    m_noPersonal = wrappedLabel(l10n::tr("s266"), u"botNoPersonalChats"_s);
    column->addWidget(m_noPersonal);
    for (const BotChatChoice& chat : m_controller->chats()) {
        // Communities are not offered here; they can be chosen only in the processor sections.
        if (!chat.personal()) continue;
        auto* box = new ElidingCheckBox(chat.personalLabel());
        box->setObjectName(u"chat:"_s + chat.id);
        column->addWidget(box);
        m_personal.append({chat.id, box});
        connect(box, &QCheckBox::toggled, m_controller,
                [this, id = chat.id](bool on) { m_controller->setSelected(id, on); });
    }
    m_error = wrappedLabel({}, u"error"_s);
    m_error->setProperty("role", u"error"_s);
    column->addWidget(m_error);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    // The form follows the width of the viewport, so labels wrap to fit. This matters because the
    // horizontal bar is off and wider content could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The form already has its layout at this point, as QScrollArea needs, and the scroll area
    // takes ownership of it.
    scroll->setWidget(form);
    m_cancel = makeButton(ButtonKind::Text, l10n::tr("s066"), nullptr);
    m_cancel->setObjectName(u"botCancel"_s);
    m_save = new QPushButton(l10n::tr("s267"));
    m_save->setObjectName(u"botSave"_s);
    // Pressing Enter in one of the inputs triggers Save.
    m_save->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, title);
    layout->addWidget(title);
    // The stretch gives spare height to the scroll area, so the title and the buttons stay in view
    // while the form scrolls.
    layout->addWidget(scroll, 1);
    layout->addLayout(dialogActions({m_cancel, m_save}));

    // textEdited fires for typing but not for changes made by code, so the clear() calls in
    // dispose() do not write empty text into the form.
    connect(m_name, &QLineEdit::textEdited, m_controller, &BotEditorController::setName);
    connect(m_url, &QLineEdit::textEdited, m_controller, &BotEditorController::setUrl);
    // toggled, in contrast, also fires when code changes a box, which is why rendering goes
    // through the local setChecked().
    connect(m_autoConnect, &QCheckBox::toggled, m_controller, &BotEditorController::setAutoConnect);
    connect(m_enabled, &QCheckBox::toggled, m_controller, &BotEditorController::setEnabled);
    connect(m_allowBots, &QCheckBox::toggled, m_controller, &BotEditorController::setAllowBots);
    connect(m_allPersonal, &QCheckBox::toggled, m_controller, &BotEditorController::setAllPersonalChats);
    connect(m_cancel, &QPushButton::clicked, this, &BotEditorDialog::reject);
    // The handler is empty because save() puts its failures into the state's error, which render()
    // displays.
    connect(m_save, &QPushButton::clicked, this,
            [this] { launch(m_controller, m_controller->save(), std::function<void(std::exception_ptr)>()); });
    connect(m_controller, &BotEditorController::stateChanged, this, &BotEditorDialog::render);
    // The reply is copied before accept(), since the signal's reference ends with the call and
    // openBotEditor() reads the reply after the dialog has closed.
    connect(m_controller, &BotEditorController::saved, this, [this](const nlohmann::ordered_json& reply) {
        m_reply = std::make_unique<nlohmann::ordered_json>(reply);
        accept();
    });
    // The controller filled its state before the signal was connected, so the first drawing has to
    // be asked for directly.
    render(state);
}

// Defined in this file because Processor is complete only here, and destroying a unique_ptr to it
// needs the full type.
BotEditorDialog::~BotEditorDialog() = default;

// Builds the whole section even if its permission is missing; renderProcessor() decides what is
// visible, so granting the permission later needs no new widgets.
std::unique_ptr<BotEditorDialog::Processor> BotEditorDialog::buildProcessor(BotDirection direction,
                                                                            QVBoxLayout* column) {
    const bool incoming = direction == BotDirection::Incoming;
    const QString name = directionName(direction);
    auto processor = std::make_unique<Processor>();
    processor->direction = direction;
    processor->permission = QString::fromLatin1(incoming ? bot_keys::kProcessIncoming : bot_keys::kProcessOutgoing);
    processor->enable = new WrappingCheckBox(l10n::tr(incoming ? "incoming_enable" : "outgoing_enable"));
    processor->enable->setObjectName(name + u"Enable"_s);
    processor->explain = wrappedLabel(l10n::tr(incoming ? "incoming_explain" : "outgoing_explain"));
    processor->explain->setObjectName(u"smallLabel"_s);
    column->addWidget(processor->enable);
    column->addWidget(processor->explain);

    processor->details = new QWidget;
    auto* details = new QVBoxLayout(processor->details);
    details->setContentsMargins(kIndent, 0, 0, 0);
    const BotProcessorFields& fields = incoming ? m_controller->state().incoming : m_controller->state().outgoing;
    // The lambda borrows local variables and is used only within this function; the inputs it
    // returns belong to the details widget.
    const auto input = [&](const char* labelKey, const QString& value, const QString& objectName, bool number) {
        auto* edit = new QLineEdit(value);
        edit->setObjectName(objectName);
        edit->setPlaceholderText(l10n::tr(labelKey));
        edit->setAccessibleName(l10n::tr(labelKey));
        // Letters can still be typed despite this hint; wholeNumber() rejects them when an enabled
        // processor is validated.
        if (number) edit->setInputMethodHints(Qt::ImhDigitsOnly);
        details->addWidget(new QLabel(l10n::tr(labelKey)));
        details->addWidget(edit);
        return edit;
    };
    processor->url = input(incoming ? "incoming_url" : "outgoing_url", fields.url, name + u"Url"_s, false);
    processor->timeout =
        input(incoming ? "incoming_timeout" : "outgoing_timeout", fields.timeout, name + u"Timeout"_s, true);
    processor->priority =
        input(incoming ? "incoming_priority" : "outgoing_priority", fields.priority, name + u"Priority"_s, true);
    processor->all = new WrappingCheckBox(l10n::tr(incoming ? "incoming_all" : "outgoing_all"));
    processor->all->setObjectName(name + u"All"_s);
    details->addWidget(processor->all);
    for (const BotChatChoice& chat : m_controller->chats()) {
        // Each direction offers its own set: a channel the viewer belongs to but does not manage
        // appears under incoming only. A stored id without a box here stays in the form unseen.
        if (incoming ? !chat.incomingEligible() : !chat.outgoingEligible()) continue;
        auto* box = new ElidingCheckBox(chat.processorLabel());
        box->setObjectName(name + u"Chat:"_s + chat.id);
        details->addWidget(box);
        processor->chats.append({chat, box});
        // Direction and id are captured by value, as the lambda outlives both the loop and this
        // function.
        connect(box, &QCheckBox::toggled, m_controller,
                [this, direction, id = chat.id](bool on) { m_controller->setProcessorChat(direction, id, on); });
    }
    column->addWidget(processor->details);

    connect(processor->enable, &QCheckBox::toggled, m_controller,
            [this, direction](bool on) { m_controller->setProcessorEnabled(direction, on); });
    connect(processor->all, &QCheckBox::toggled, m_controller,
            [this, direction](bool on) { m_controller->setProcessorAll(direction, on); });
    connect(processor->url, &QLineEdit::textEdited, m_controller,
            [this, direction](const QString& text) { m_controller->setProcessorUrl(direction, text); });
    connect(processor->timeout, &QLineEdit::textEdited, m_controller,
            [this, direction](const QString& text) { m_controller->setProcessorTimeout(direction, text); });
    connect(processor->priority, &QLineEdit::textEdited, m_controller,
            [this, direction](const QString& text) { m_controller->setProcessorPriority(direction, text); });
    // Moving the struct to the caller leaves the widgets where they are, so the stored pointers
    // remain valid.
    return processor;
}

// Redraws from the given state alone and never reads a widget back, so it may run any number of
// times. It runs once from the constructor and then on each stateChanged.
void BotEditorDialog::render(const BotEditorState& state) {
    const bool idle = !state.busy;
    setRequestRunning(state.busy);
    // Inputs are locked while a save runs because save() reads the form again after its first
    // wait. Cancel is locked as well.
    for (QWidget* input : std::initializer_list<QWidget*>{m_name, m_url, m_autoConnect, m_enabled, m_allowBots,
                                                          m_allPersonal, m_cancel, m_save}) {
        input->setEnabled(idle);
    }
    setChecked(m_autoConnect, state.autoConnect);
    setChecked(m_enabled, state.enabled);
    setChecked(m_allowBots, state.allowBots);
    setChecked(m_allPersonal, state.allPersonalChats);
    for (const auto& [key, box] : m_permissions) {
        setChecked(box, state.permissions.contains(key));
        box->setEnabled(idle);
    }
    renderProcessor(*m_incoming, state.incoming, state);
    renderProcessor(*m_outgoing, state.outgoing, state);
    // The hint is shown only if there is no personal chat to list and the list is not already
    // replaced by the choice of all.
    m_noPersonal->setVisible(m_personal.isEmpty() && !state.allPersonalChats);
    for (const auto& [id, box] : m_personal) {
        setChecked(box, state.selected.contains(id));
        // With all personal chats on, the boxes are hidden but keep their ticks, so switching it
        // off brings the earlier selection back.
        box->setVisible(!state.allPersonalChats);
        box->setEnabled(idle);
    }
    m_error->setVisible(state.error.has_value());
    // The state holds a localisation key, which is translated here; without an error the old text
    // is removed and the label takes no room.
    m_error->setText(state.error ? l10n::tr(*state.error) : QString());
}

void BotEditorDialog::renderProcessor(const Processor& processor, const BotProcessorFields& fields,
                                      const BotEditorState& state) {
    // Visibility has two levels: the permission reveals the switch and its explanation, and the
    // switch then reveals the details.
    const bool granted = state.permissions.contains(processor.permission);
    const bool idle = !state.busy;
    processor.enable->setVisible(granted);
    processor.explain->setVisible(granted);
    processor.details->setVisible(granted && fields.enabled);
    setChecked(processor.enable, fields.enabled);
    setChecked(processor.all, fields.all);
    // The line edits are enabled or disabled here but not given the text from fields, which they
    // already show.
    for (QWidget* input : std::initializer_list<QWidget*>{processor.enable, processor.url, processor.timeout,
                                                          processor.priority, processor.all}) {
        input->setEnabled(idle);
    }
    for (const auto& [chat, box] : processor.chats) {
        setChecked(box, fields.chats.contains(chat.id));
        // With "all" on only the communities remain to be chosen.
        box->setVisible(!fields.all || chat.community());
        box->setEnabled(idle);
    }
}

// Runs after the dialog has closed and before it is deleted. Both processor sections are
// dereferenced, so the constructor must have finished.
void BotEditorDialog::dispose() {
    for (QLineEdit* input : {m_name, m_url, m_incoming->url, m_incoming->timeout, m_incoming->priority, m_outgoing->url,
                             m_outgoing->timeout, m_outgoing->priority}) {
        input->clear();
    }
}

QCoro::Task<std::optional<nlohmann::ordered_json>> openBotEditor(QWidget* context, std::optional<BotRecord> bot,
                                                                 std::optional<ActionLink> link,
                                                                 ApiTransport& transport, QList<BotChatChoice> chats,
                                                                 BotContextSource clientContext) {
    // Without a context there is no window to attach to, so the caller gets the same empty result
    // as after a cancel.
    if (!context) co_return std::nullopt;
    // The parent window may be destroyed while this waits and take the dialog with it, so the
    // pointer has to be one that turns null. context is not used after the wait, but transport
    // must outlive the dialog.
    QPointer<BotEditorDialog> dialog = new BotEditorDialog(std::move(bot), std::move(link), transport, std::move(chats),
                                                           std::move(clientContext), context->window());
    const int result = co_await openDialog(dialog);
    std::optional<nlohmann::ordered_json> reply;
    if (dialog) {
        // A reply is returned only for an accepted dialog, and it is copied out because the
        // dialog's own copy goes with it.
        if (result == QDialog::Accepted && dialog->reply()) reply = *dialog->reply();
        dialog->dispose();
        // Deletion waits for the event loop, so a dialog handler that may still be on the stack
        // when this resumes can finish first.
        dialog->deleteLater();
    }
    co_return reply;
}

}  // namespace tarvo
