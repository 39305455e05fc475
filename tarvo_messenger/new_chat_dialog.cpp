/*
 * Asks for a recipient, an optional-looking title and one of three modes, and creates a chat from
 * them. Clicks go to the controller, whose state signal drives render, so the fields, mode buttons
 * and error text follow one state. createTask awaits the controller and closes the dialog when it
 * yields a key; otherwise the dialog stays open. createChatDialog wraps this for callers: it opens
 * the dialog, awaits its result and returns the key, or nothing.
 */
#include "tarvo_messenger/new_chat_dialog.h"

#include <QButtonGroup>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/directory/new_chat_controller.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

// Counted in UTF-16 units by both the field's limit and the counter, so an emoji outside the basic
// plane uses two of the 80.
constexpr int kMaxTitle = 80;

// The mode string is what the controller receives and what its state is compared with; it also
// forms the button's object name.
struct ModeChoice {
    const char* mode;
    const char* labelKey;  // null: shown as written
    const char* label;
    const char* explanationKey;
};

// The position in this table is the button's id, which the click handler and render both use as an
// index. With 0, 1 and 2 in use, a click on id 2 sets "otp".
constexpr ModeChoice kModes[] = {
    {"cloud", "s060", nullptr, "s274"},
    {"dh", nullptr, "DH", "s275"},
    {"otp", "s272", nullptr, "s273"},
};

}  // namespace

NewChatDialog::NewChatDialog(DirectoryController& directory, QString recipient, QWidget* parent)
    : RequestDialog(parent),
      m_controller(new NewChatController(directory, this)),
      m_recipient(new QLineEdit(recipient, this)),
      m_title(new QLineEdit(this)),
      m_titleCount(new QLabel(this)),
      m_modes(new QButtonGroup(this)),
      m_explanation(new QLabel(this)),
      m_error(new QLabel(this)),
      m_cancel(new QPushButton(l10n::tr("s066"), this)),
      m_create(new QPushButton(l10n::tr("s278"), this)) {
    setObjectName(QStringLiteral("newChatDialog"));
    setWindowTitle(l10n::tr("s186"));
    setModal(true);
    m_recipient->setObjectName(QStringLiteral("recipient"));
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_error->setObjectName(QStringLiteral("error"));
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_create->setObjectName(QStringLiteral("create"));
    m_title->setMaxLength(kMaxTitle);
    m_titleCount->setAlignment(Qt::AlignRight);
    m_titleCount->setProperty("role", QStringLiteral("supporting"));
    m_explanation->setWordWrap(true);
    m_explanation->setProperty("role", QStringLiteral("caption"));
    m_error->setWordWrap(true);
    m_error->setProperty("role", QStringLiteral("error"));
    m_create->setDefault(true);
    setButtonKind(m_cancel, ButtonKind::Text);

    auto* title = new QLabel(windowTitle(), this);
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(0);
    int id = 0;
    for (const ModeChoice& choice : kModes) {
        auto* button =
            new QPushButton(choice.labelKey ? l10n::tr(choice.labelKey) : QString::fromLatin1(choice.label), this);
        button->setObjectName(QStringLiteral("mode_") + QString::fromLatin1(choice.mode));
        button->setCheckable(true);
        m_modes->addButton(button, id++);
        modeRow->addWidget(button);
    }
    m_modes->setExclusive(true);
    joinSegments(m_modes->buttons());

    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, title);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(makeFieldLabel(l10n::tr("s096"), m_recipient, this));
    layout->addWidget(m_recipient);
    layout->addSpacing(8);
    layout->addWidget(makeFieldLabel(l10n::tr("s271"), m_title, this));
    layout->addWidget(m_title);
    layout->addWidget(m_titleCount);
    layout->addLayout(modeRow);
    layout->addSpacing(8);
    layout->addWidget(m_explanation);
    layout->addWidget(m_error);
    layout->addSpacing(12);
    layout->addLayout(dialogActions({m_cancel, m_create}));

    connect(m_title, &QLineEdit::textChanged, this, [this] {
        m_titleCount->setText(QString::number(m_title->text().size()) + u'/' + QString::number(kMaxTitle));
    });
    // Set by hand because textChanged does not fire until the title is first edited.
    m_titleCount->setText(QStringLiteral("0/") + QString::number(kMaxTitle));
    // idClicked fires for the user's clicks but not for setChecked, so render can update the
    // buttons without calling the controller again.
    connect(m_modes, &QButtonGroup::idClicked, this,
            [this](int choice) { m_controller->setMode(QString::fromLatin1(kModes[choice].mode)); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, [this] { launch(this, createTask(), &NewChatDialog::failed); });
    connect(m_controller, &NewChatController::stateChanged, this, &NewChatDialog::render);
    render(m_controller->state());
}

NewChatDialog::~NewChatDialog() = default;

// Shows the given state in full and locks every input while a request is busy, so the values
// cannot change under it.
void NewChatDialog::render(const NewChatState& state) {
    setRequestRunning(state.busy);
    m_recipient->setEnabled(!state.busy);
    m_title->setEnabled(!state.busy);
    QString explanation;
    for (int i = 0; i < int(std::size(kModes)); ++i) {
        QAbstractButton* button = m_modes->button(i);
        const bool chosen = state.mode == QLatin1String(kModes[i].mode);
        // An exclusive group ignores unchecking its checked button, but checking another one
        // clears it. Going from "cloud" to "otp", the first button thus changes when the loop
        // reaches the third.
        button->setChecked(chosen);
        button->setEnabled(!state.busy);
        if (chosen) explanation = l10n::tr(kModes[i].explanationKey);
    }
    m_explanation->setText(explanation + QStringLiteral("\n") + l10n::tr("s276"));
    m_error->setText(state.errorKey.isEmpty() ? QString() : l10n::tr(state.errorKey));
    m_error->setVisible(!state.errorKey.isEmpty());
    m_cancel->setEnabled(!state.busy);
    m_create->setEnabled(!state.busy);
}

QCoro::Task<void> NewChatDialog::createTask() {
    // The dialog may be deleted while the request runs; the guarded pointer is tested before any
    // member is touched again.
    QPointer<NewChatDialog> self(this);
    const std::optional<QString> key = co_await m_controller->create(m_recipient->text(), m_title->text());
    if (!self || !key) co_return;
    // Stored before accept, since createChatDialog reads the key once the dialog has finished.
    m_created = key;
    accept();
}

// Reached when createTask ends with an exception; the dialog goes back to what the controller's
// state says.
void NewChatDialog::failed(std::exception_ptr) {
    render(m_controller->state());
}

QCoro::Task<std::optional<QString>> createChatDialog(QWidget* context, DirectoryController& directory,
                                                     QString recipient) {
    if (!context) co_return std::nullopt;
    QPointer<NewChatDialog> dialog = new NewChatDialog(directory, std::move(recipient), context->window());
    // The dialog belongs to the window, not to the context widget, so it would otherwise stay open
    // after the context is gone.
    QObject::connect(context, &QObject::destroyed, dialog, &RequestDialog::dismiss);
    const int result = co_await openDialog(dialog);
    // The dialog can be destroyed with its window during the wait, so the pointer is tested first.
    // The key is copied out before the deletion is scheduled.
    std::optional<QString> key = dialog && result == QDialog::Accepted ? dialog->createdKey() : std::nullopt;
    if (dialog) dialog->deleteLater();
    co_return key;
}

}  // namespace tarvo
