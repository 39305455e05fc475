/*
 * Builds the two pages of the sign-in, a restoring view and a form, and keeps both in step with
 * one ConnectState. Typing and clicks go to the controller; its stateChanged signal comes back to
 * render, which rewrites texts, visibility and enabled flags from that state and the current
 * language. The only rule kept here is where Enter in the identifier field leads. In the other
 * direction, the controller asks for dialogs through the two prompt methods at the end. The
 * controller must exist before the pages are built, because building them connects to it, and it
 * is started last.
 */
#include "tarvo_messenger/connect/connect_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "tarvo_messenger/connect/account_link_request.h"
#include "tarvo_messenger/connect/connect_keys.h"
#include "tarvo_messenger/connect/signed_in_account.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/language_setting.h"
#include "tarvo_messenger/presentation.h"
#include "tarvo_messenger/safety/consent_dialog.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kFormWidth = 440;
constexpr int kConversationIconSize = 56;
constexpr int kHintLines = 4;
const auto kUsernameKind = QLatin1StringView(connect_keys::kUsername);
const auto kEmailKind = QLatin1StringView(connect_keys::kEmail);
const auto kPhoneKind = QLatin1StringView(connect_keys::kPhone);

// The blocker keeps the clearing from emitting signals, so nothing connected to the field takes it
// for input. Only the widget is emptied; the controller's own copy of the text is not touched.
void wipeField(QLineEdit* edit) {
    const QSignalBlocker blocker(edit);
    edit->clear();
}

}  // namespace

// env is copied into m_environment before it is moved into the controller, because
// askSafetyConsent still needs its openUrl later.
ConnectScreen::ConnectScreen(ConnectEnvironment env, bool autoRestore, std::optional<QString> notice, QWidget* parent)
    : QWidget(parent), m_environment(env) {
    setObjectName(u"connectScreen"_s);
    m_controller = new ConnectController(std::move(env), autoRestore, std::move(notice), *this, this);
    // The pages are made inside the stack, so adding them reparents nothing.
    m_pages = new QStackedWidget(this);
    // The order of these two calls fixes the page numbers render relies on: 0 for the restoring
    // view, 1 for the form.
    m_pages->addWidget(buildRestoringView());
    m_pages->addWidget(buildForm());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);

    connect(m_controller, &ConnectController::stateChanged, this, &ConnectScreen::render);
    connect(m_controller, &ConnectController::signedIn, this, &ConnectScreen::signedIn);
    // The language is not part of ConnectState, so the last state is drawn again to look up each
    // text anew.
    connect(&l10n::language(), &l10n::Language::changed, this, [this] { render(m_controller->state()); });
    // The build functions leave their labels and buttons blank, so this first render supplies the
    // texts. start comes after it and after the connections, so that state changes made while
    // starting are drawn too.
    render(m_controller->state());
    m_controller->start();
}

// The fields can still be used here, since Qt deletes child widgets later, in the base class
// destructor.
ConnectScreen::~ConnectScreen() {
    // The typed secrets go with the screen.
    wipeField(m_token.edit);
    wipeField(m_password.edit);
    wipeField(m_confirmation.edit);
}

bool ConnectScreen::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) render(m_controller->state());
    return QWidget::event(event);
}

QWidget* ConnectScreen::buildRestoringView() {
    auto* page = new QWidget(m_pages);
    m_restoringText = new QLabel(page);
    m_restoringText->setObjectName(u"connectRestoringText"_s);
    m_restoringProgress = new QProgressBar(page);
    m_restoringProgress->setObjectName(u"connectRestoringProgress"_s);
    // A range from 0 to 0 turns the bar into Qt's busy indicator, which shows activity without a
    // percentage.
    m_restoringProgress->setRange(0, 0);
    m_restoringProgress->setTextVisible(false);
    m_restoringError = new QLabel(page);
    m_restoringError->setObjectName(u"connectRestoringError"_s);
    m_restoringError->setWordWrap(true);
    m_restoringError->setProperty("role", u"error"_s);
    m_retry = new QPushButton(page);
    m_retry->setObjectName(u"connectRetry"_s);
    m_showForm = new QPushButton(page);
    m_showForm->setObjectName(u"connectShowForm"_s);
    setButtonKind(m_showForm, ButtonKind::Text);
    auto* column = new QVBoxLayout(page);
    // This stretch and the equal one at the end keep the group vertically centred, also when
    // render hides some of its rows.
    column->addStretch(1);
    for (QWidget* child :
         {static_cast<QWidget*>(m_restoringText), static_cast<QWidget*>(m_restoringProgress),
          static_cast<QWidget*>(m_restoringError), static_cast<QWidget*>(m_retry), static_cast<QWidget*>(m_showForm)}) {
        column->addWidget(child, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    connect(m_retry, &QPushButton::clicked, m_controller, &ConnectController::retryRestore);
    connect(m_showForm, &QPushButton::clicked, m_controller, &ConnectController::showForm);
    return page;
}

// Puts label, input and hint into one box, so render can show or hide a whole field through box.
// The box is appended to the layout of m_formColumn, which must already exist, and the order of
// the calls is the order on screen. The returned Field holds plain pointers; the widgets belong to
// their Qt parents.
ConnectScreen::Field ConnectScreen::addField(const QString& name, bool secret) {
    Field field;
    field.box = new QWidget(m_formColumn);
    field.label = new QLabel(field.box);
    field.label->setProperty("role", u"fieldLabel"_s);
    field.edit = new QLineEdit(field.box);
    field.edit->setObjectName(name);
    field.edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    if (secret) {
        field.edit->setEchoMode(QLineEdit::Password);
        // The setter replaces all hints, so the earlier ones are read back and combined; otherwise
        // prediction and automatic capitals would be allowed again.
        field.edit->setInputMethodHints(field.edit->inputMethodHints() | Qt::ImhSensitiveData | Qt::ImhHiddenText);
    }
    field.label->setBuddy(field.edit);
    field.hint = new QLabel(field.box);
    field.hint->setObjectName(name + u"Hint"_s);
    field.hint->setWordWrap(true);
    field.hint->setProperty("role", u"supporting"_s);
    // Limits the hint to four lines of the font it has now: a line spacing of 16 pixels gives 64.
    // Longer text is cut off instead of pushing the fields below further down.
    field.hint->setMaximumHeight(field.hint->fontMetrics().lineSpacing() * kHintLines);
    auto* column = new QVBoxLayout(field.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(field.label);
    column->addWidget(field.edit);
    column->addWidget(field.hint);
    m_formColumn->layout()->addWidget(field.box);
    return field;
}

QWidget* ConnectScreen::buildForm() {
    auto* scroll = new QScrollArea(m_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* outer = new QWidget(scroll->viewport());
    auto* centring = new QHBoxLayout(outer);
    m_formColumn = new QWidget(outer);
    // The column fills a narrow window but stops growing at 440 pixels. With 640 pixels between
    // the page margins, 200 are left over and the layout puts 100 on each side.
    m_formColumn->setMaximumWidth(kFormWidth);
    auto* column = new QVBoxLayout(m_formColumn);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(12);
    centring->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
    centring->addWidget(m_formColumn);
    // outer must have its layout by now, as QScrollArea does not show content whose layout is set
    // later. The column inside it can still be filled afterwards.
    scroll->setWidget(outer);

    auto* icon = iconLabel(Icon::Forum, kConversationIconSize, IconTone::Primary, m_formColumn);
    icon->setObjectName(u"connectIcon"_s);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    m_heading = new QLabel(m_formColumn);
    m_heading->setObjectName(u"connectHeading"_s);
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);
    setTextStyle(m_heading, TextStyle::HeadlineLarge);
    column->addWidget(m_heading);
    column->addSpacing(8);
    m_language = new LanguageSetting(m_formColumn);
    column->addWidget(m_language);

    // Adds a row of joined buttons of which one at a time is checked, and stores its new group in
    // the member passed by reference. Each button's id is its position in names; the click
    // handlers and render both depend on these ids.
    auto segmentRow = [this, column](QButtonGroup*& group, const QStringList& names) {
        auto* row = new QWidget(m_formColumn);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        group = new QButtonGroup(row);
        group->setExclusive(true);
        for (int i = 0; i < names.size(); ++i) {
            auto* button = new QPushButton(row);
            button->setObjectName(names[i]);
            button->setCheckable(true);
            group->addButton(button, i);
            layout->addWidget(button, 1);
        }
        joinSegments(group->buttons());
        column->addWidget(row);
        return row;
    };
    // The names must stay in the order of ConnectMode, because ids are cast to it: Login 0,
    // Register 1, Token 2. This row is not kept, since render never hides it, unlike the kind row.
    segmentRow(m_modes, {u"connectModeLogin"_s, u"connectModeRegister"_s, u"connectModeToken"_s});
    m_server = addField(u"connectServer"_s, false);
    m_server.edit->setInputMethodHints(m_server.edit->inputMethodHints() | Qt::ImhUrlCharactersOnly);
    m_token = addField(u"connectToken"_s, true);
    m_kindRow = segmentRow(m_kinds, {u"connectKindUsername"_s, u"connectKindEmail"_s, u"connectKindPhone"_s});
    m_identifier = addField(u"connectIdentifier"_s, false);
    m_password = addField(u"connectPassword"_s, true);
    m_confirmation = addField(u"connectConfirmation"_s, true);

    m_forgot = new QPushButton(m_formColumn);
    m_forgot->setObjectName(u"connectForgot"_s);
    setButtonKind(m_forgot, ButtonKind::Text);
    m_resend = new QPushButton(m_formColumn);
    m_resend->setObjectName(u"connectResend"_s);
    setButtonKind(m_resend, ButtonKind::Text);
    m_remember = new QCheckBox(m_formColumn);
    m_remember->setObjectName(u"connectRemember"_s);
    m_submit = new QPushButton(m_formColumn);
    m_submit->setObjectName(u"connectSubmit"_s);
    m_submit->setDefault(true);
    m_error = new QLabel(m_formColumn);
    m_error->setObjectName(u"connectError"_s);
    m_error->setWordWrap(true);
    m_error->setProperty("role", u"error"_s);
    column->addWidget(m_forgot, 0, Qt::AlignLeft);
    column->addWidget(m_resend, 0, Qt::AlignLeft);
    column->addWidget(m_remember);
    column->addWidget(m_submit);
    column->addWidget(m_error);
    column->addStretch(1);

    ConnectController* controller = m_controller;
    // idClicked reports clicks but not setChecked, so render can set the checked button without
    // calling back into the controller.
    connect(m_modes, &QButtonGroup::idClicked, controller,
            [controller](int id) { controller->chooseMode(static_cast<ConnectMode>(id)); });
    connect(m_kinds, &QButtonGroup::idClicked, controller, [controller](int id) {
        // Must match the button order of the kind row: id 1 gives "email". An id outside the list
        // would give an empty string.
        static const QStringList kinds = {kUsernameKind, kEmailKind, kPhoneKind};
        controller->chooseLoginKind(kinds.value(id));
    });
    // textEdited fires for the user's edits and not for setText, so text written by render does
    // not come back as input.
    connect(m_server.edit, &QLineEdit::textEdited, controller, &ConnectController::setServer);
    connect(m_token.edit, &QLineEdit::textEdited, controller, &ConnectController::setToken);
    connect(m_identifier.edit, &QLineEdit::textEdited, controller, &ConnectController::setIdentifier);
    connect(m_password.edit, &QLineEdit::textEdited, controller, &ConnectController::setPassword);
    connect(m_confirmation.edit, &QLineEdit::textEdited, controller, &ConnectController::setConfirmation);
    // field is captured by value because the connection outlives this call.
    const auto enter = [controller](QLineEdit* edit, ConnectField field) {
        connect(edit, &QLineEdit::returnPressed, controller, [controller, field] { controller->submitFrom(field); });
    };
    enter(m_server.edit, ConnectField::Server);
    enter(m_token.edit, ConnectField::Token);
    enter(m_password.edit, ConnectField::Password);
    enter(m_confirmation.edit, ConnectField::Confirmation);
    // The identifier's Enter moves on to the password.
    connect(m_identifier.edit, &QLineEdit::returnPressed, this, [this] {
        // The password box is hidden when registering by e-mail or phone, and Enter then does
        // nothing.
        if (m_password.box->isVisible()) m_password.edit->setFocus();
    });
    connect(m_remember, &QCheckBox::clicked, controller, &ConnectController::setRemember);
    connect(m_submit, &QPushButton::clicked, controller, &ConnectController::submit);
    connect(m_forgot, &QPushButton::clicked, controller,
            [controller] { controller->requestAccountLink(QString::fromLatin1(connect_keys::kPurposeReset)); });
    connect(m_resend, &QPushButton::clicked, controller,
            [controller] { controller->requestAccountLink(QString::fromLatin1(connect_keys::kPurposeVerify)); });
    return scroll;
}

// Draws the whole state each time and keeps no record of earlier ones, except for the count of
// cleared secrets. It can therefore be called at any moment with the same state, as the language
// and parent changes do.
void ConnectScreen::render(const ConnectState& state) {
    const bool busy = state.busy;
    const QString error = state.error ? l10n::tr(*state.error) : QString();
    m_pages->setCurrentIndex(state.restoring ? 0 : 1);

    m_restoringText->setText(l10n::tr("s029"));
    m_restoringProgress->setVisible(busy);
    m_restoringError->setVisible(state.error.has_value());
    m_restoringError->setText(error);
    m_retry->setText(l10n::tr("s030"));
    m_retry->setVisible(!busy);
    m_showForm->setText(l10n::tr("s031"));
    m_showForm->setVisible(!busy);

    const MessengerPresentation* presentation = PresentationScope::of(this);
    // Without a presentation scope around the screen the heading falls back to a fixed name.
    m_heading->setText(presentation ? presentation->title() : u"Tarvo"_s);
    m_language->setEnabled(!busy);

    const bool login = state.mode == ConnectMode::Login;
    const bool registering = state.mode == ConnectMode::Register;
    const bool token = state.mode == ConnectMode::Token;
    const bool byUsername = state.loginKind == kUsernameKind;
    static const char* const modeKeys[] = {"s032", "s033", "s034"};
    // i is at once button id, ConnectMode value and index into the keys. Going from Login to
    // Register, the exclusive group ignores the uncheck of button 0, and checking button 1 then
    // releases it.
    for (int i = 0; i < 3; ++i) {
        QAbstractButton* button = m_modes->button(i);
        button->setText(l10n::tr(modeKeys[i]));
        button->setChecked(static_cast<int>(state.mode) == i);
        button->setEnabled(!busy);
    }
    static const char* const kindKeys[] = {"account_username_kind", "account_email", "account_phone"};
    // Same order as the kind buttons. The user name is offered whatever the server says; the other
    // two depend on its answer.
    const bool kindOffered[] = {true, state.offersEmail, state.offersPhone};
    const QString kindNames[] = {kUsernameKind, kEmailKind, kPhoneKind};
    for (int i = 0; i < 3; ++i) {
        QAbstractButton* button = m_kinds->button(i);
        button->setText(l10n::tr(kindKeys[i]));
        button->setChecked(state.loginKind == kindNames[i]);
        button->setEnabled(!busy && kindOffered[i]);
    }
    m_kindRow->setVisible(registering);

    m_server.label->setText(l10n::tr("s035"));
    m_server.hint->hide();
    // setText moves the cursor to the end, so it is skipped when the text already matches.
    // Otherwise a redraw while the user types in the middle of the address would make the cursor
    // jump.
    if (m_server.edit->text() != state.server) m_server.edit->setText(state.server);
    m_token.box->setVisible(token);
    m_token.label->setText(l10n::tr("s036"));
    m_token.hint->hide();
    m_identifier.box->setVisible(!token);
    m_identifier.label->setText(!registering || byUsername
                                    ? l10n::tr("s037")
                                    : l10n::tr(state.loginKind == kEmailKind ? "account_email" : "account_phone"));
    m_identifier.hint->setText(registering ? l10n::tr(byUsername ? "s038" : "account_contact_help")
                                           : l10n::tr("account_login_help"));
    if (m_identifier.edit->text() != state.identifier) m_identifier.edit->setText(state.identifier);
    // Login shows the password alone, registering by user name shows password and confirmation,
    // and registering by e-mail or phone shows neither. Token mode hides both and shows the token
    // box instead.
    m_password.box->setVisible(login || (registering && byUsername));
    m_password.label->setText(l10n::tr("s039"));
    m_password.hint->setVisible(registering);
    m_password.hint->setText(l10n::tr("s040"));
    m_confirmation.box->setVisible(registering && byUsername);
    m_confirmation.label->setText(l10n::tr("s041"));
    m_confirmation.hint->setText(l10n::tr("s042"));
    // The secrets are not in the state, so a changed count is the sign to empty them. If the state
    // says 1 and the member is still 0, the fields are wiped once; later renders with 1 leave
    // newly typed text alone.
    if (state.secretsCleared != m_secretsCleared) {
        m_secretsCleared = state.secretsCleared;
        wipeField(m_token.edit);
        wipeField(m_password.edit);
        wipeField(m_confirmation.edit);
    }
    for (const Field* field : {&m_server, &m_token, &m_identifier, &m_password, &m_confirmation}) {
        field->edit->setEnabled(!busy);
    }

    m_forgot->setVisible(login);
    m_forgot->setText(l10n::tr("account_forgot"));
    m_forgot->setEnabled(!busy);
    // Depends on the pending identifier only, so the button stays visible in whichever mode the
    // form is.
    m_resend->setVisible(state.pendingVerification.has_value());
    m_resend->setText(l10n::tr("account_resend"));
    m_resend->setEnabled(!busy);
    m_remember->setText(l10n::tr("s043"));
    m_remember->setChecked(state.remember);
    m_remember->setEnabled(!busy);
    // busy is tested first and hides the mode: a running registration shows "s044", an idle one
    // "s045". Token mode is what remains for "s047".
    m_submit->setText(l10n::tr(busy ? "s044" : login ? "s046" : registering ? "s045" : "s047"));
    m_submit->setEnabled(!busy);
    m_error->setVisible(state.error.has_value());
    m_error->setText(error);
}

QCoro::Task<bool> ConnectScreen::askSafetyConsent(std::shared_ptr<ApiTransport> transport, QString version,
                                                  bool registration) {
    // The qualified name selects the free function; the bare name would find this method. The task
    // is handed on without being awaited here, so the caller's co_await waits for the dialog
    // itself.
    return tarvo::askSafetyConsent(this, std::move(transport), std::move(version), registration, m_environment.openUrl);
}

QCoro::Task<void> ConnectScreen::showAccountLinkRequest(std::shared_ptr<ApiTransport> transport, QString identifier,
                                                        QString purpose) {
    return tarvo::showAccountLinkRequest(this, std::move(transport), std::move(identifier), std::move(purpose));
}

}  // namespace tarvo
