#include "tarvo_messenger/bubbles/message_bubble.h"

#include <QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/attachments/file_bubble_view.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/bubbles/bubble_rules.h"
#include "tarvo_messenger/bubbles/incoming_content.h"
#include "tarvo_messenger/bubbles/key_steps.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/post_content.h"
#include "tarvo_messenger/posts/post_view.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = account_keys;

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("smallLabel"));
    return label;
}

QToolButton* iconButton(const QString& glyph, const QString& tip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

}  // namespace

MessageBubble::MessageBubble(BubbleContext context, ordered_json message, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_message(std::make_unique<ordered_json>(std::move(message))) {
    Q_ASSERT(m_context.dh);
    setObjectName(QStringLiteral("messageBubble"));
    m_mine = message_record::text(*m_message, ak::kSenderId) == m_context.dh->client().userId();
    m_pending = !message_record::sequence(*m_message).has_value();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("bubble"));
    m_frame->setProperty("mine", m_mine);
    m_frame->setAttribute(Qt::WA_StyledBackground);
    if (!m_context.wide) m_frame->setMaximumWidth(kMaxWidth);
    if (m_mine) row->addStretch(1);
    row->addWidget(m_frame, m_context.wide ? 1 : 0);
    if (!m_mine && !m_context.wide) row->addStretch(1);

    auto* column = new QVBoxLayout(m_frame);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    if (const std::optional<QString> sender = senderLine(*m_message, m_context.senderLabel)) {
        auto* line = new QLabel(*sender, m_frame);
        line->setObjectName(QStringLiteral("senderLine"));
        QFont bold = line->font();
        bold.setBold(true);
        line->setFont(bold);
        column->addWidget(line);
    }
    m_body = new QVBoxLayout;
    m_body->setSpacing(4);
    column->addLayout(m_body);
    buildBody(column);
    buildFooter(column);
}

MessageBubble::~MessageBubble() = default;

void MessageBubble::buildBody(QVBoxLayout*) {
    switch (bubbleBody(*m_message)) {
        case BubbleBody::Removed:
            m_body->addWidget(new QLabel(l10n::tr("safety_removed"), m_frame));
            return;
        case BubbleBody::Voice:
            if (m_context.voicePlayer) {
                m_body->addWidget(m_context.voicePlayer(*m_message, m_frame));
            } else {
                // Without the chat screen's player (previews, samples) the note shows as a mark.
                auto* placeholder = new QLabel(QStringLiteral("♪ …"), m_frame);
                placeholder->setObjectName(QStringLiteral("voicePlaceholder"));
                m_body->addWidget(placeholder);
            }
            return;
        case BubbleBody::File:
            m_body->addWidget(new FileBubbleView(m_context, *m_message, m_context.autoImages && !m_pending, m_frame));
            return;
        case BubbleBody::Location:
        case BubbleBody::Text:
            break;
    }
    m_opening = new QLabel(QStringLiteral("…"), m_frame);
    m_opening->setObjectName(QStringLiteral("opening"));
    m_body->addWidget(m_opening);
    launch(this, openText(), &MessageBubble::showFailure);
}

QCoro::Task<void> MessageBubble::openText() {
    QPointer<MessageBubble> self(this);
    const QString text = co_await m_context.dh->decode(*m_message);
    if (!self) co_return;
    showText(text);
}

void MessageBubble::showText(const QString& text) {
    delete m_opening;
    m_opening = nullptr;
    if (bubbleBody(*m_message) == BubbleBody::Location) {
        auto* label = new QLabel(locationText(text), m_frame);
        label->setObjectName(QStringLiteral("locationText"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_body->addWidget(label);
        return;
    }
    if (showsProcessing(*m_message, m_context.dh->client().userId(), m_mine, m_pending)) {
        QPointer<MessageBubble> self(this);
        m_body->addWidget(new IncomingContent(
            m_context.dh->incoming(), message_record::text(*m_message, ak::kId), text,
            [self](const QString& t, const std::optional<QString>& type, bool processed, QWidget* parent) -> QWidget* {
                return self ? self->renderText(t, type, processed, parent) : new QWidget(parent);
            },
            m_frame));
        return;
    }
    m_body->addWidget(renderText(text, std::nullopt, false, m_frame));
}

void MessageBubble::showFailure(std::exception_ptr error) {
    delete m_opening;
    m_opening = nullptr;
    QString message = l10n::tr("s114");
    DhError::Kind step = DhError::Kind::Keys;
    try {
        std::rethrow_exception(error);
    } catch (const DhError& e) {
        message = e.localizedMessage();
        step = e.kind();
    } catch (const std::exception&) {
        // Any other failure shows the generic text and opens the key overview.
    }
    auto* label = new QLabel(message, m_frame);
    label->setObjectName(QStringLiteral("openFailure"));
    label->setWordWrap(true);
    m_body->addWidget(label);
    auto* keys = new QPushButton(l10n::tr("s087"), m_frame);
    keys->setObjectName(QStringLiteral("keysButton"));
    keys->setFlat(true);
    connect(keys, &QPushButton::clicked, this, [this, step] { openKeys(this, m_context, step); });
    m_body->addWidget(keys, 0, Qt::AlignLeft);
}

QWidget* MessageBubble::renderText(const QString& text, const std::optional<QString>& type, bool processed,
                                   QWidget* parent) {
    const QString chatId = message_record::text(*m_message, ak::kChatId);
    const QString peer = message_record::text(*m_message, m_mine ? ak::kRecipientId : ak::kSenderId);
    std::optional<ChatMode> mode;
    try {
        mode = m_context.dh->modeFor(chatId, peer);
    } catch (const std::exception&) {
        // A chat whose mode is refused still shows its text; the export question then always asks.
        mode = ChatMode::Dh;
    }
    PostViewConfig config;
    config.text = text;
    config.exportWarning = needsExportWarning(mode, isSealed(*m_message));
    config.autoLoad = m_context.autoImages && !processed;
    config.markdown = isMarkdownPost(type.value_or(contentType(*m_message)));
    config.shareSuffix = m_context.shareLink;
    return new PostView(m_context, config, parent);
}

void MessageBubble::buildFooter(QVBoxLayout* column) {
    if (m_context.onReply) {
        auto* reply = iconButton(QStringLiteral("↩"), l10n::tr("tools_reply"), QStringLiteral("replyButton"), m_frame);
        connect(reply, &QToolButton::clicked, this, [this] { m_context.onReply(); });
        column->addWidget(reply, 0, Qt::AlignLeft);
    }
    column->addSpacing(4);
    auto* state = new QHBoxLayout;
    if (m_context.onReport && !m_pending) {
        auto* menuButton =
            iconButton(QStringLiteral("⚑"), l10n::tr("safety_title"), QStringLiteral("reportMenu"), m_frame);
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menuButton);
        QAction* report = menu->addAction(l10n::tr("safety_report"));
        report->setObjectName(QStringLiteral("report"));
        connect(report, &QAction::triggered, this, [this] { m_context.onReport(); });
        if (m_context.onBlock && !m_mine) {
            QAction* block = menu->addAction(l10n::tr("safety_block"));
            block->setObjectName(QStringLiteral("block"));
            connect(block, &QAction::triggered, this, [this] { m_context.onBlock(); });
        }
        menuButton->setMenu(menu);
        state->addWidget(menuButton);
    }
    state->addStretch(1);
    if (m_pending) {
        if (m_context.pendingStatus) {
            state->addWidget(m_context.pendingStatus(*m_message, m_frame));
        } else {
            state->addWidget(smallLabel(QStringLiteral("…"), m_frame));
        }
    } else {
        state->addWidget(smallLabel(l10n::tr("s116"), m_frame));
    }
    column->addLayout(state);
}

}  // namespace tarvo
