/*
 * Builds one message's row: a frame with sender line, body and footer, plus tools that sit outside
 * the frame. Text and location bodies start as "…" while openText decodes; showText then puts in
 * the content, or showFailure a message and a key button, and a later key change sends a failed
 * one through reopen. Other bodies are built at once. The bubble has no layout of its own: place
 * positions frame and tools by hand, with widths from frameWidth, whenever size, content or tool
 * visibility changes.
 */
#include "tarvo_messenger/bubbles/message_bubble.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/account/account_keys.h"
#include "message_pipeline/account/message_record.h"
#include "message_pipeline/account/reliable_client.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/attachments/file_bubble_view.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/bubbles/bubble_rules.h"
#include "tarvo_messenger/bubbles/bubble_tools.h"
#include "tarvo_messenger/bubbles/incoming_content.h"
#include "tarvo_messenger/bubbles/key_steps.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/post_content.h"
#include "tarvo_messenger/posts/fit_label.h"
#include "tarvo_messenger/posts/post_view.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;
namespace ak = account_keys;

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("smallLabel"));
    return label;
}

// A body text that widens its bubble up to the cap before it wraps.
QLabel* fitLabel(const QString& text, QWidget* parent) {
    auto* label = new FitLabel(parent);
    // QLabel guesses the format by default, so text that looks like markup would otherwise be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// Space around the bubble inside its row.
constexpr int kRowMarginX = 8;
constexpr int kRowMarginY = 4;
// Gap between the bubble and its tools beside it.
constexpr int kToolsGap = 4;

}  // namespace

MessageBubble::MessageBubble(BubbleContext context, ordered_json message, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_message(std::make_unique<ordered_json>(std::move(message))) {
    Q_ASSERT(m_context.dh);
    setObjectName(QStringLiteral("messageBubble"));
    m_mine = message_record::text(*m_message, ak::kSenderId) == m_context.dh->client().userId();
    // A message without a sequence counts as unsent, which changes the footer, reporting and
    // picture loading.
    m_pending = !message_record::sequence(*m_message).has_value();

    setFocusPolicy(Qt::TabFocus);  // the keyboard path to the bubble's menu and tools
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("bubble"));
    m_frame->setProperty("mine", m_mine);
    m_frame->setAttribute(Qt::WA_StyledBackground);

    auto* column = new QVBoxLayout(m_frame);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    if (const std::optional<QString> sender = senderLine(*m_message, m_context.senderLabel)) {
        auto* line = new QLabel(*sender, m_frame);
        line->setObjectName(QStringLiteral("senderLine"));
        setTextStyle(line, TextStyle::LabelLarge);
        column->addWidget(line);
    }
    // A nested layout, so content that arrives after the footer was built still lands above it.
    m_body = new QVBoxLayout;
    m_body->setSpacing(4);
    column->addLayout(m_body);
    buildTools();  // before the body: a cached text shows at once and offers share and copy
    buildBody(column);
    buildFooter(column);
    // Focus often moves between child widgets, whose focus events the bubble itself does not get,
    // so it listens application-wide.
    connect(qApp, &QApplication::focusChanged, this, [this] { updateTools(); });
}

// Defined here, where ordered_json is a complete type, as unique_ptr needs that to delete
// m_message.
MessageBubble::~MessageBubble() = default;

void MessageBubble::buildBody(QVBoxLayout*) {
    switch (bubbleBody(*m_message)) {
        case BubbleBody::Removed:
            m_body->addWidget(fitLabel(l10n::tr("safety_removed"), m_frame));
            return;
        case BubbleBody::Voice:
            if (m_context.voicePlayer) {
                m_body->addWidget(m_context.voicePlayer(*m_message, m_frame));
            } else {
                // Without the chat screen's player (previews, samples) the note shows as a mark.
                auto* placeholder = iconLabel(Icon::Mic, kIconSize, IconTone::OnSurfaceVariant, m_frame);
                placeholder->setObjectName(QStringLiteral("voicePlaceholder"));
                m_body->addWidget(placeholder);
            }
            return;
        case BubbleBody::File:
            // Pictures of a pending message do not load by themselves, whatever autoImages says.
            m_body->addWidget(new FileBubbleView(m_context, *m_message, m_context.autoImages && !m_pending, m_frame));
            return;
        case BubbleBody::Location:
        case BubbleBody::Text:
            break;
    }
    // Queued: the key change is still being made when it is announced.
    connect(m_context.dh, &DhController::keysChanged, this, &MessageBubble::reopen, Qt::QueuedConnection);
    m_opening = new QLabel(QStringLiteral("…"), m_frame);
    m_opening->setObjectName(QStringLiteral("opening"));
    m_body->addWidget(m_opening);
    launch(this, openText(), &MessageBubble::showFailure);
}

void MessageBubble::reopen() {
    // The failure label marks the failed state. While a text is shown or being opened there is
    // none, so the signal does nothing; clearing the pointers below also keeps a second signal
    // from starting another attempt while this one runs.
    if (!m_failureText) return;
    delete m_failureText;
    delete m_keysButton;
    m_failureText = m_keysButton = nullptr;
    m_opening = new QLabel(QStringLiteral("…"), m_frame);
    m_opening->setObjectName(QStringLiteral("opening"));
    m_body->addWidget(m_opening);
    launch(this, openText(), &MessageBubble::showFailure);
}

QCoro::Task<void> MessageBubble::openText() {
    QPointer<MessageBubble> self(this);
    const QString text = co_await m_context.dh->decode(*m_message);
    // The bubble can be deleted while decode is suspended; showText would then touch freed
    // members.
    if (!self) co_return;
    showText(text);
}

void MessageBubble::showText(const QString& text) {
    delete m_opening;
    m_opening = nullptr;
    // A location returns before setTextActions, so share and copy stay hidden for it.
    if (bubbleBody(*m_message) == BubbleBody::Location) {
        auto* label = fitLabel(locationText(text), m_frame);
        label->setObjectName(QStringLiteral("locationText"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setContextMenuPolicy(Qt::NoContextMenu);  // the bubble's menu instead
        m_body->addWidget(label);
        return;
    }
    // Share and copy act on whichever post view the body shows now (a processed
    // text can replace the first one).
    m_tools->setTextActions(
        [this] {
            // findChild searches nested children too, so it also finds the post inside an
            // IncomingContent. No pointer is kept, since IncomingContent deletes its body on each
            // update.
            if (auto* post = m_frame->findChild<PostView*>()) post->share();
        },
        [this] {
            if (auto* post = m_frame->findChild<PostView*>()) post->copy();
        });
    if (showsProcessing(*m_message, m_context.dh->client().userId(), m_mine, m_pending)) {
        QPointer<MessageBubble> self(this);
        m_body->addWidget(new IncomingContent(
            m_context.dh->incoming(), message_record::text(*m_message, ak::kId), text,
            [self](const QString& t, const std::optional<QString>& type, bool processed, QWidget* parent) -> QWidget* {
                // IncomingContent needs a widget back in every case, so a vanished bubble is
                // answered with an empty one.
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
    auto* label = fitLabel(message, m_frame);
    label->setObjectName(QStringLiteral("openFailure"));
    m_body->addWidget(label);
    auto* keys = new QPushButton(l10n::tr("s087"), m_frame);
    keys->setObjectName(QStringLiteral("keysButton"));
    setButtonKind(keys, ButtonKind::Text, Icon::Key);
    connect(keys, &QPushButton::clicked, this, [this, step] { openKeys(this, m_context, step); });
    m_body->addWidget(keys, 0, Qt::AlignLeft);
    // Non-null from here on, which lets reopen retry after a key change.
    m_failureText = label;
    m_keysButton = keys;
}

QWidget* MessageBubble::renderText(const QString& text, const std::optional<QString>& type, bool processed,
                                   QWidget* parent) {
    const QString chatId = message_record::text(*m_message, ak::kChatId);
    // The other party: the recipient of an own message, the sender of a received one.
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
    // A processed version does not load its media by itself, even with autoImages on.
    config.autoLoad = m_context.autoImages && !processed;
    // The processed version's own type wins; without one the message's content type decides.
    config.markdown = isMarkdownPost(type.value_or(contentType(*m_message)));
    config.shareSuffix = m_context.shareLink;
    return new PostView(m_context, config, parent);
}

void MessageBubble::buildFooter(QVBoxLayout* column) {
    auto* state = new QHBoxLayout;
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

void MessageBubble::buildTools() {
    BubbleActions actions;
    // The callbacks go through m_context at click time; capturing this holds because the tools are
    // the bubble's child.
    if (m_context.onReply) actions.reply = [this] { m_context.onReply(); };
    if (m_context.onReport && !m_pending) {
        actions.report = [this] { m_context.onReport(); };
        // An own message that was sent can still get the report entry, but not block.
        if (m_context.onBlock && !m_mine) actions.block = [this] { m_context.onBlock(); };
    }
    // Child of the bubble, not of the frame, whose edges would clip buttons placed beside it.
    m_tools = new BubbleTools(std::move(actions), this);
    m_tools->hide();
    connect(m_tools, &BubbleTools::menuClosed, this, &MessageBubble::updateTools);
}

int MessageBubble::frameWidth(int width) const {
    // In a 400 px row 384 remain after the margins; an ordinary bubble gets what its content wants
    // up to floor(384 * 0.7) = 268, a wide one all 384.
    return BubbleLayout::width(width - 2 * kRowMarginX, m_frame->sizeHint().width(), m_context.wide);
}

int MessageBubble::heightForWidth(int width) const {
    const int frame = frameWidth(width);
    const int height = m_frame->hasHeightForWidth() ? m_frame->heightForWidth(frame) : m_frame->sizeHint().height();
    return std::max(height, m_frame->minimumSizeHint().height()) + 2 * kRowMarginY;
}

QSize MessageBubble::sizeHint() const {
    const int width = m_frame->sizeHint().width() + 2 * kRowMarginX;
    // The height belongs to the capped frame, not to the hint's width: an ordinary frame wanting
    // 300 gives a hint 316 wide, but in that row it gets floor(300 * 0.7) = 210, and the height is
    // measured for 210.
    return {width, heightForWidth(width)};
}

QSize MessageBubble::minimumSizeHint() const {
    // Only the margins count as minimum width, so long content does not keep the row from
    // shrinking.
    return {2 * kRowMarginX, m_frame->minimumSizeHint().height() + 2 * kRowMarginY};
}

bool MessageBubble::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // The content changed its size (an opened text, a loaded picture): the
        // row measures again and the bubble takes its new width.
        updateGeometry();
        // With no layout on the bubble to move the frame, it would otherwise keep its old geometry
        // until the next resize.
        place();
    }
    return QWidget::event(event);
}

void MessageBubble::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void MessageBubble::place() {
    const int frame = frameWidth(width());
    const int x = m_mine ? width() - kRowMarginX - frame : kRowMarginX;
    m_frame->setGeometry(x, kRowMarginY, frame, std::max(0, height() - 2 * kRowMarginY));
    if (m_tools->isHidden()) return;
    // Beside the bubble, on its open side, when there is room; else over its top corner.
    const QRect box = m_frame->geometry();
    const QSize tools = m_tools->sizeHint();
    QPoint at(box.right() - tools.width() - kToolsGap, box.top() + kToolsGap);
    if (!m_context.wide) {
        // QRect::right() is the last pixel inside, hence the + 1. With a frame at 8 and 268 wide,
        // right() is 275 and the tools start at 280; tools 100 wide end at 380 and fit a 400 px
        // row.
        const int beside = m_mine ? box.left() - kToolsGap - tools.width() : box.right() + 1 + kToolsGap;
        if (beside >= 0 && beside + tools.width() <= width()) at = QPoint(beside, box.top());
    }
    m_tools->setGeometry(QRect(at, tools));
    m_tools->raise();
}

void MessageBubble::updateTools() {
    const QWidget* focus = QApplication::focusWidget();
    // Opening the report menu can take the pointer off the bubble, so an open menu counts as a
    // reason of its own; menuClosed runs this check again.
    const bool wanted = m_hovered || (focus && (focus == this || isAncestorOf(focus))) || m_tools->menuOpen();
    // isHidden reads the tools' own flag, while isVisible would also be false whenever the bubble
    // is not on screen.
    if (wanted == !m_tools->isHidden()) return;
    m_tools->setVisible(wanted);
    // place skips hidden tools, so it must run after setVisible to position them.
    place();
}

void MessageBubble::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    updateTools();
}

void MessageBubble::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    updateTools();
}

void MessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened from the keyboard has no pointer position to follow, so it appears at the
    // frame's centre.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : m_frame->mapToGlobal(m_frame->rect().center());
    openMenu(at);
    event->accept();
}

void MessageBubble::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 opens the menu like the menu key does.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        openMenu(m_frame->mapToGlobal(m_frame->rect().center()));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageBubble::openMenu(const QPoint& globalPos) {
    if (QMenu* menu = m_tools->contextMenu(this)) menu->popup(globalPos);
}

}  // namespace tarvo
