/*
 * Puts a form in front of a ContactEditor, which holds the request state and does the saving and
 * deleting. The buttons start coroutines through launch, and the editor's stateChanged signal
 * leads back to render, which sets every control from the state it is given. A task accepts the
 * dialog only when the editor answers true, so a refused request leaves the form and its text in
 * place. editContact wraps all this into one awaitable yes or no.
 */
#include "tarvo_messenger/contact_dialog.h"

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/directory/contact_editor.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/shell/confirm_dialog.h"
#include "tarvo_messenger/shell/short_notice.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

constexpr int kMaxName = 80;

// Reads maxLength on every update, the first one right here, so the field's limit must be set
// before this call. "Ann" in a field limited to 80 shows "3/80". The count is QString::size,
// UTF-16 units, so an emoji can count as two. The label is the connection's context, so the lambda
// is not called once the label is gone.
QLabel* counterFor(QLineEdit* field, QWidget* parent) {
    auto* counter = new QLabel(parent);
    counter->setAlignment(Qt::AlignRight);
    auto update = [field, counter] {
        counter->setText(QString::number(field->text().size()) + u'/' + QString::number(field->maxLength()));
    };
    QObject::connect(field, &QLineEdit::textChanged, counter, update);
    update();
    return counter;
}

}  // namespace

ContactDialog::ContactDialog(DirectoryController& directory, std::optional<QString> peer,
                             std::optional<QString> initialUsername, std::optional<QString> initialName,
                             QWidget* parent)
    : RequestDialog(parent),
      m_editor(new ContactEditor(directory, peer, this)),
      m_id(new QLineEdit(this)),
      m_name(new QLineEdit(this)),
      m_nameCount(nullptr),
      m_error(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_cancel(new QPushButton(l10n::tr("s066"), this)),
      m_save(new QPushButton(l10n::tr("s204"), this)) {
    setObjectName(QStringLiteral("contactDialog"));
    setWindowTitle(l10n::tr(peer ? "s095" : "s185"));
    setModal(true);
    m_id->setObjectName(QStringLiteral("contactId"));
    m_name->setObjectName(QStringLiteral("contactName"));
    m_error->setObjectName(QStringLiteral("error"));
    m_save->setObjectName(QStringLiteral("save"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_name->setMaxLength(kMaxName);
    // With a peer the id is the peer and initialUsername is ignored.
    m_id->setText(peer ? *peer : initialUsername.value_or(QString()));
    // A given initialName wins, even an empty one; the saved name is asked for only when there is
    // a peer and no initialName. A name longer than the limit set above is cut by the field.
    m_name->setText(initialName ? *initialName : peer ? m_editor->savedName() : QString());
    m_nameCount = counterFor(m_name, this);
    m_error->setWordWrap(true);
    m_error->setProperty("role", QStringLiteral("error"));
    m_nameCount->setProperty("role", QStringLiteral("supporting"));
    // An empty range turns the bar into a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_save->setDefault(true);

    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("title"));
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, title);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addSpacing(12);
    layout->addWidget(makeFieldLabel(l10n::tr("s202"), m_id, this));
    layout->addWidget(m_id);
    layout->addSpacing(8);
    layout->addWidget(makeFieldLabel(l10n::tr("s203"), m_name, this));
    layout->addWidget(m_name);
    layout->addWidget(m_nameCount);
    if (peer) {
        m_copyLink = new QPushButton(l10n::tr("contact_copy_link"), this);
        m_copyLink->setObjectName(QStringLiteral("copyLink"));
        setButtonKind(m_copyLink, ButtonKind::Text, Icon::Link);
        layout->addWidget(m_copyLink, 0, Qt::AlignLeft);
        connect(m_copyLink, &QPushButton::clicked, this, &ContactDialog::copyLink);
    }
    layout->addWidget(m_error);
    layout->addWidget(m_progress);
    auto* buttons = dialogActions({});
    // Decided once, at construction: without this button m_delete stays null and render skips it.
    if (m_editor->canDelete()) {
        m_delete = makeButton(ButtonKind::Text, l10n::tr("s197"), this);
        m_delete->setObjectName(QStringLiteral("delete"));
        buttons->addWidget(m_delete);
        connect(m_delete, &QPushButton::clicked, this, [this] { launch(this, deleteTask(), &ContactDialog::failed); });
    }
    setButtonKind(m_cancel, ButtonKind::Text);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addSpacing(12);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { launch(this, saveTask(), &ContactDialog::failed); });
    connect(m_editor, &ContactEditor::stateChanged, this, &ContactDialog::render);
    // The first state has to be drawn by hand, because the signal reports only later changes. It
    // comes last since render touches every widget made above.
    render(m_editor->state());
}

ContactDialog::~ContactDialog() = default;

void ContactDialog::render(const ContactEditorState& state) {
    setRequestRunning(state.busy);
    m_id->setEnabled(!m_editor->peer() && !state.busy);  // an existing contact's id is fixed
    m_name->setEnabled(!state.busy);
    // The copy and delete buttons are null when the dialog was built without them.
    for (QPushButton* button : {m_copyLink, m_delete, m_cancel, m_save}) {
        if (button) button->setEnabled(!state.busy);
    }
    m_error->setText(state.errorKey.isEmpty() ? QString() : l10n::tr(state.errorKey));
    m_error->setVisible(!state.errorKey.isEmpty());
    m_progress->setVisible(state.busy);
}

QCoro::Task<void> ContactDialog::saveTask() {
    // The dialog can be destroyed while the request runs. The guard lives in the coroutine frame
    // and is tested before accept() uses this.
    QPointer<ContactDialog> self(this);
    const bool saved = co_await m_editor->save(m_id->text(), m_name->text());
    if (self && saved) accept();
}

QCoro::Task<void> ContactDialog::deleteTask() {
    QPointer<ContactDialog> self(this);
    const bool confirmed = co_await confirmContactDeletion(this, m_editor->savedName());
    // The dialog may have gone while the question was open, and its editor with it as a child, so
    // the guard is tested before m_editor is used again. The question named the saved name, not
    // what is typed in the field.
    if (!self || !confirmed) co_return;
    const bool deleted = co_await m_editor->remove();
    if (self && deleted) accept();
}

void ContactDialog::copyLink() {
    const std::optional<QString> link = m_editor->contactLink();
    if (!link) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        m_editor->showError(QStringLiteral("s175"));
        return;
    }
    clipboard->setText(*link);
    Q_EMIT noticeRaised(l10n::tr("contact_link_copied"));
}

// Receives what saveTask or deleteTask throws. The exception itself is dropped and both cases show
// the same message.
void ContactDialog::failed(std::exception_ptr) {
    m_editor->showError(QStringLiteral("s201"));
}

QCoro::Task<bool> editContact(QWidget* context, DirectoryController& directory, std::optional<QString> peer,
                              std::optional<QString> initialUsername, std::optional<QString> initialName) {
    // Without a widget to ask from, nothing is shown and the answer is false, as after a cancel.
    if (!context) co_return false;
    QPointer<ContactDialog> dialog = new ContactDialog(directory, std::move(peer), std::move(initialUsername),
                                                       std::move(initialName), context->window());
    // The dialog's parent is the window, so it would outlive the widget that asked; this dismisses
    // it when that widget is destroyed.
    QObject::connect(context, &QObject::destroyed, dialog, &RequestDialog::dismiss);
    // Shown at the bottom of the window, under the dialog that stays open.
    QPointer<QWidget> window(context->window());
    QObject::connect(dialog, &ContactDialog::noticeRaised, dialog, [window](const QString& text) {
        if (window) showShortNotice(window, text);
    });
    const int result = co_await openDialog(dialog);
    // The window may have deleted the dialog during the wait. Otherwise it is released here, along
    // with its editor.
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// The name is inserted into the question text; the two button labels reuse the keys of the
// dialog's own cancel and delete buttons.
QCoro::Task<bool> confirmContactDeletion(QWidget* context, QString name) {
    QCoro::Task<bool> asking = confirmQuestion(context, {QStringLiteral("confirmContactDeletion"), l10n::tr("s199"),
                                                         l10n::tr("s200", {name}), l10n::tr("s066"), l10n::tr("s197")});
    co_return co_await std::move(asking);
}

}  // namespace tarvo
