/*
 * Builds the question about the preset bot and turns its outcome into a bool. The constructor puts
 * a heading above a scrolling body and a button row, and wires the buttons to the legal links,
 * reject and accept. askPresetBot opens the dialog over the asking widget's window and waits for
 * the result. The permissions shown come from the same array that fills the create request, so the
 * two lists stay in step.
 */
#include "tarvo_messenger/preset_bot_prompt.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/key_flow.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/preset_bot_keys.h"
#include "tarvo_messenger/safety/legal_links.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

// Label keys of the ordinary permissions; a permission without one shows as itself.
struct PermissionLabel {
    // Wire name, matched against the entries of kOrdinaryPermissions.
    const char* permission;
    // Key for l10n::tr, not the text shown.
    const char* labelKey;
};
constexpr PermissionLabel kPermissionLabels[] = {
    {"contacts.create", "s209"}, {"chats.create", "s210"}, {"groups.create", "s211"},
    {"channels.create", "s212"}, {"audio.read", "s213"},   {"communities.join", "s214"},
};

QString permissionLabel(const char* permission) {
    for (const PermissionLabel& label : kPermissionLabels) {
        // qstrcmp compares the characters; == on two const char* would compare addresses.
        if (qstrcmp(label.permission, permission) == 0) return l10n::tr(label.labelKey);
    }
    return QString::fromLatin1(permission);
}

}  // namespace

// bot is read only during construction, so the reference need not outlive it.
PresetBotPrompt::PresetBotPrompt(const PresetBot& bot, UrlOpener openUrl, QWidget* parent)
    : QDialog(parent), m_openUrl(std::move(openUrl)) {
    setObjectName(u"presetBotPrompt"_s);
    setWindowTitle(l10n::tr("safety_ai_title", {bot.name}));
    // Created without a parent; adding it to the dialog's layout below makes the dialog its owner.
    auto* heading = new QLabel(windowTitle());
    heading->setObjectName(u"presetBotTitle"_s);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* help = new QLabel(l10n::tr("safety_ai_help"));
    help->setWordWrap(true);
    column->addWidget(help);
    auto* url = new QLabel(bot.url);
    url->setObjectName(u"presetBotUrl"_s);
    url->setTextInteractionFlags(Qt::TextSelectableByMouse);
    url->setWordWrap(true);
    column->addWidget(url);
    QStringList lines;
    for (const char* permission : preset_bot_keys::kOrdinaryPermissions) {
        lines.append(u"• "_s + permissionLabel(permission));
    }
    auto* permissions = new QLabel(lines.join(u'\n'));
    permissions->setObjectName(u"presetBotPermissions"_s);
    column->addWidget(permissions);
    auto* legal = new QPushButton(l10n::tr("safety_legal"));
    legal->setObjectName(u"presetBotLegal"_s);
    setButtonKind(legal, ButtonKind::Text, Icon::OpenInNew);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one;
    // it is turned off for all three here.
    legal->setAutoDefault(false);
    column->addWidget(legal, 0, Qt::AlignLeft);
    column->addStretch(1);
    // Only the body scrolls, so a long URL or a small window does not push the heading and the
    // buttons out of reach.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);

    auto* cancel = makeButton(ButtonKind::Text, l10n::tr("safety_cancel"), nullptr);
    cancel->setObjectName(u"presetBotCancel"_s);
    cancel->setAutoDefault(false);
    auto* accept = new QPushButton(l10n::tr("safety_continue"));
    accept->setObjectName(u"presetBotContinue"_s);
    accept->setAutoDefault(false);
    auto* layout = new QVBoxLayout(this);
    styleDialog(this, layout, heading);
    layout->addWidget(heading);
    layout->addWidget(scroll, 1);
    layout->addLayout(dialogActions({cancel, accept}));

    connect(legal, &QPushButton::clicked, this, [this] { launch(this, legalLinks(this, m_openUrl), {}); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> askPresetBot(QWidget* context, PresetBot bot, UrlOpener openUrl) {
    if (!context) co_return false;
    // The parent is the window, not context, so the prompt can outlive context; the connection
    // below closes it in that case. The QPointer covers the reverse, a window that deletes the
    // prompt during the wait.
    QPointer<PresetBotPrompt> prompt = new PresetBotPrompt(bot, std::move(openUrl), context->window());
    // A yes no longer counts once the asking screen is gone.
    QObject::connect(context, &QObject::destroyed, prompt, &QDialog::reject);
    const int result = co_await openDialog(prompt);
    // context may be gone by now and is not touched after the wait. deleteLater leaves the prompt
    // alive for any of its own handlers still on the stack.
    if (prompt) prompt->deleteLater();
    co_return result == QDialog::Accepted;
}

}  // namespace tarvo
