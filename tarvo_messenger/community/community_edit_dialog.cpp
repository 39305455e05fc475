/*
 * Shows the form for creating or editing a community and hands back the server's record. Input
 * goes to the controller, whose state signal leads to one render function that sets the buttons,
 * fields, error line and progress bar. A successful save keeps the record first and then accepts
 * the dialog; a failed one leaves it open with the typed texts. The free function at the end runs
 * this whole cycle for a caller and copies the result before the dialog is deleted.
 */
#include "tarvo_messenger/community/community_edit_dialog.h"

#include <QButtonGroup>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/community/community_edit_controller.h"
#include "tarvo_messenger/community/community_keys.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace keys = community_keys;
using nlohmann::ordered_json;

namespace {

constexpr int kContentWidth = 400;

struct TypeChoice {
    const char* type;
    const char* labelKey;
};

// The position in this array is also the button id in the group, so the click handler and render()
// can index it directly.
constexpr TypeChoice kTypes[] = {{keys::kTypeGroup, "s191"}, {keys::kTypeChannel, "s190"}};

// Lengths are in UTF-16 units, as QString counts them: 12 units of 80 show as "12/80", and a
// character outside the basic plane counts as two.
QString counter(qsizetype length, int max) {
    return QString::number(length) + u'/' + QString::number(max);
}

}  // namespace

CommunityEditDialog::CommunityEditDialog(DirectoryController& directory, std::optional<ordered_json> record,
                                         QWidget* parent)
    : RequestDialog(parent),
      m_controller(new CommunityEditController(directory, std::move(record), this)),
      m_title(new QLineEdit(this)),
      m_titleCount(new QLabel(this)),
      m_description(new QPlainTextEdit(this)),
      m_descriptionCount(new QLabel(this)),
      m_error(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_cancel(new QPushButton(l10n::tr("s066"), this)),
      m_save(new QPushButton(l10n::tr("s204"), this)),
      m_saved(std::make_unique<std::optional<ordered_json>>()) {
    const bool creating = m_controller->creating();
    setObjectName(QStringLiteral("communityEditDialog"));
    // Set before the heading label below is made, since that label copies windowTitle().
    setWindowTitle(l10n::tr(creating ? "s334" : "s340"));
    setModal(true);
    m_title->setObjectName(QStringLiteral("communityTitle"));
    m_description->setObjectName(QStringLiteral("communityDescription"));
    m_error->setObjectName(QStringLiteral("error"));
    m_progress->setObjectName(QStringLiteral("progress"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_save->setObjectName(QStringLiteral("save"));
    setButtonKind(m_cancel, ButtonKind::Text);
    // Pressing Enter in the title field triggers this button.
    m_save->setDefault(true);
    m_title->setMaxLength(kMaxTitle);
    m_title->setText(m_controller->initialTitle().left(kMaxTitle));
    // Cut here because limitDescription() is not connected yet and would not see this first text.
    m_description->setPlainText(m_controller->initialDescription().left(kMaxDescription));
    // Three lines inside the field's padding and border.
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 3 + 2 * 14 + 2 + 8);
    m_titleCount->setAlignment(Qt::AlignRight);
    m_descriptionCount->setAlignment(Qt::AlignRight);
    m_titleCount->setProperty("role", QStringLiteral("supporting"));
    m_descriptionCount->setProperty("role", QStringLiteral("supporting"));
    m_error->setWordWrap(true);
    m_error->setProperty("role", QStringLiteral("error"));
    // Equal minimum and maximum make Qt show a moving busy indicator instead of a percentage, as
    // the duration is unknown.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(2);

    auto* title = new QLabel(windowTitle(), this);
    auto* note = new QLabel(l10n::tr("s343"), this);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    note->setProperty("role", QStringLiteral("caption"));

    // Made without a parent; the scroll area takes ownership in setWidget().
    auto* content = new QWidget;
    auto* fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    // When editing, the kind is fixed and m_types stays null, which render() relies on to skip the
    // buttons.
    if (creating) {
        m_types = new QButtonGroup(this);
        m_types->setExclusive(true);
        auto* typeRow = new QHBoxLayout;
        typeRow->setSpacing(0);
        int id = 0;
        for (const TypeChoice& choice : kTypes) {
            auto* button = new QPushButton(l10n::tr(choice.labelKey), content);
            button->setObjectName(QStringLiteral("type_") + QLatin1String(choice.type));
            button->setCheckable(true);
            // Ids are given in array order: 0 for the group, 1 for the channel.
            m_types->addButton(button, id++);
            typeRow->addWidget(button);
        }
        joinSegments(m_types->buttons());
        fields->addLayout(typeRow);
        fields->addSpacing(12);
        // idClicked reports clicks but not setChecked(), so render() can update the buttons
        // without calling setType() again.
        connect(m_types, &QButtonGroup::idClicked, this,
                [this](int choice) { m_controller->setType(QLatin1String(kTypes[choice].type)); });
    }
    fields->addWidget(makeFieldLabel(l10n::tr("s341"), m_title, content));
    fields->addWidget(m_title);
    fields->addWidget(m_titleCount);
    fields->addWidget(makeFieldLabel(l10n::tr("s342"), m_description, content));
    fields->addWidget(m_description);
    fields->addWidget(m_descriptionCount);
    fields->addWidget(note);
    fields->addWidget(m_error);
    fields->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("content"));
    scroll->setWidget(content);
    // Lets the content follow the viewport's width, which matters as the horizontal scroll bar is
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, title);
    preferDialogWidth(this, kContentWidth + 16 + 2 * kDialogPadding);
    layout->addWidget(title);
    // The stretch gives spare height to the fields, while the progress bar and buttons stay
    // outside the scrolled part.
    layout->addWidget(scroll, 1);
    layout->addWidget(m_progress);
    layout->addLayout(dialogActions({m_cancel, m_save}));

    connect(m_title, &QLineEdit::textChanged, this,
            [this] { m_titleCount->setText(counter(m_title->text().size(), kMaxTitle)); });
    connect(m_description, &QPlainTextEdit::textChanged, this, &CommunityEditDialog::limitDescription);
    // The first texts were set before the connections above, so both counters need their starting
    // values here.
    m_titleCount->setText(counter(m_title->text().size(), kMaxTitle));
    m_descriptionCount->setText(counter(m_description->toPlainText().size(), kMaxDescription));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { launch(this, saveTask(), &CommunityEditDialog::failed); });
    connect(m_controller, &CommunityEditController::stateChanged, this, &CommunityEditDialog::render);
    // The controller signals changes only, so the starting state has to be drawn by hand.
    render(m_controller->state());
}

// Defined here, where ordered_json is a complete type, because destroying m_saved needs it; the
// header only has the forward declaration.
CommunityEditDialog::~CommunityEditDialog() = default;

const std::optional<ordered_json>& CommunityEditDialog::saved() const {
    return *m_saved;
}

void CommunityEditDialog::limitDescription() {
    // A plain text field has no length limit of its own: cut what goes beyond.
    const QString text = m_description->toPlainText();
    if (text.size() > kMaxDescription) {
        // Without the blocker, setPlainText() would emit textChanged and enter this function
        // again.
        const QSignalBlocker blocker(m_description);
        m_description->setPlainText(text.left(kMaxDescription));
        // setPlainText() puts the cursor at the start; moving it to the end lets typing or
        // deleting go on from the cut.
        m_description->moveCursor(QTextCursor::End);
    }
    // Reads the field again, since text still holds the uncut version: after pasting 1200 units
    // the counter shows 1000/1000.
    m_descriptionCount->setText(counter(m_description->toPlainText().size(), kMaxDescription));
}

// Sets each widget from the state alone, so it can be called at any time and repeated without
// harm.
void CommunityEditDialog::render(const CommunityEditState& state) {
    setRequestRunning(state.busy);
    if (m_types) {
        for (int i = 0; i < int(std::size(kTypes)); ++i) {
            QAbstractButton* button = m_types->button(i);
            // An exclusive group ignores unchecking its checked button. Going from group to
            // channel, the first pass therefore changes nothing, and the second checks the
            // channel, which unchecks the group.
            button->setChecked(state.type == QLatin1String(kTypes[i].type));
            button->setEnabled(!state.busy);
        }
    }
    m_title->setEnabled(!state.busy);
    m_description->setEnabled(!state.busy);
    m_error->setText(state.errorKey.isEmpty() ? QString() : l10n::tr(state.errorKey));
    // Hidden when empty, so the label takes no room in the layout.
    m_error->setVisible(!state.errorKey.isEmpty());
    m_progress->setVisible(state.busy);
    m_cancel->setEnabled(!state.busy);
    m_save->setEnabled(!state.busy);
}

QCoro::Task<void> CommunityEditDialog::saveTask() {
    QPointer<CommunityEditDialog> self(this);
    // Both texts are read before the coroutine first waits. On failure the controller's state
    // signal has already shown the error when this resumes.
    std::optional<ordered_json> record = co_await m_controller->save(m_title->text(), m_description->toPlainText());
    // The dialog can be destroyed while the request runs, so self is tested before any member is
    // used.
    if (!self || !record) co_return;
    *m_saved = std::move(record);
    // Must follow the assignment: accepting ends the dialog, and editCommunity() then reads
    // saved().
    accept();
}

// The exception itself is not examined; the widgets are set again from the controller's current
// state.
void CommunityEditDialog::failed(std::exception_ptr) {
    render(m_controller->state());
}

QCoro::Task<std::optional<ordered_json>> editCommunity(QWidget* context, DirectoryController& directory,
                                                       std::optional<ordered_json> record) {
    if (!context) co_return std::nullopt;
    // The parent is the window, which may delete the dialog with itself; the QPointer then becomes
    // null.
    QPointer<CommunityEditDialog> dialog = new CommunityEditDialog(directory, std::move(record), context->window());
    // context can disappear before its window does, and the dialog should not outlive the widget
    // that asked for it.
    QObject::connect(context, &QObject::destroyed, dialog, &RequestDialog::dismiss);
    const int result = co_await openDialog(dialog);
    // Copies the record out of the dialog, so the result stays valid after the deletion below.
    std::optional<ordered_json> saved = dialog && result == QDialog::Accepted ? dialog->saved() : std::nullopt;
    // Deletion is deferred because saveTask() may still be inside accept() when this coroutine
    // resumes.
    if (dialog) dialog->deleteLater();
    co_return saved;
}

}  // namespace tarvo
