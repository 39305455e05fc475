/*
 * Builds the widgets around the composer: the join or read-only line, the bubble of a send in
 * preparation and the quote of a reply. The constructors create the children once and connect the
 * buttons to the widgets' own signals; the render() methods then set texts, visibility and enabled
 * state from what the caller passes. Long text goes through ElidedLabel, which keeps the full
 * string and asks elidedLines() for a cut that fits its current width.
 */
#include "tarvo_messenger/timeline/pane_footer.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "tarvo_messenger/directory/chat_entry.h"
#include "tarvo_messenger/directory/directory_keys.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {

// A label that shows at most a number of lines of its text, cut with an
// ellipsis, recomputed whenever its width changes.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(int lines, QWidget* parent) : QLabel(parent), m_lines(lines) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        // Ignored lets the layout make the label narrower than its text wants; otherwise a long
        // text could push the row wider than the space it should be cut to.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(text);
        refit();
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit() {
        // At width 0 nothing can be measured, so the full text is set until a resize brings a real
        // width.
        const QString shown = width() > 0 ? elidedLines(font(), m_full, contentsRect().width(), m_lines) : m_full;
        // Setting a text makes the label's geometry be worked out again, so an unchanged result is
        // not set a second time during resizes.
        if (shown != text()) setText(shown);
    }

    int m_lines;
    QString m_full;
};

}  // namespace

QString elidedLines(const QFont& font, const QString& text, int width, int lines) {
    // Without a usable width or line count there is nothing to cut to, so the text comes back
    // whole, not empty.
    if (width <= 0 || lines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QString result;
    int shown = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line's length is only known after its width is set, so this must come before
        // textLength() is read.
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // With lines = 3, the first two lines are appended as they wrapped, and the third starts
        // at its own first character and elides all that remains. Text that ends earlier leaves
        // the loop through an invalid line and comes back uncut.
        if (++shown == lines) {
            // The last allowed line takes the rest of the text, cut to fit.
            const QString rest = text.mid(line.textStart()).simplified();
            result += QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        result += part;
    }
    layout.endLayout();
    return result;
}

JoinLine::JoinLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("joinLine"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kPageMargin, 8, kPageMargin, 8);
    m_readOnly = new QLabel(this);
    m_readOnly->setObjectName(QStringLiteral("joinReadOnly"));
    m_readOnly->setWordWrap(true);
    m_readOnly->setAlignment(Qt::AlignCenter);
    m_join = new QPushButton(this);
    m_join->setObjectName(QStringLiteral("joinButton"));
    setButtonKind(m_join, ButtonKind::Filled);
    connect(m_join, &QPushButton::clicked, this, &JoinLine::joinRequested);
    layout->addWidget(m_readOnly, 1);
    layout->addWidget(m_join, 1);
}

void JoinLine::render(const ChatEntry& entry, bool busy) {
    const bool shown = !entry.canWrite();
    setVisible(shown);
    if (!shown) return;
    // A channel member without a say: only reading.
    const bool member = !entry.viewerRole.isEmpty();
    // An empty role means the viewer is not a member. Exactly one of the label and the button is
    // made visible, so either can fill the row.
    m_readOnly->setVisible(member);
    m_join->setVisible(!member);
    m_readOnly->setText(l10n::tr("s109"));
    m_join->setText(l10n::tr(entry.type == QLatin1String(directory_keys::kTypeChannel) ? "s107" : "s108"));
    m_join->setEnabled(!busy);
}

PreparationBubble::PreparationBubble(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preparationBubble"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addStretch();
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("bubble"));
    frame->setProperty("mine", true);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setMaximumWidth(kMaxWidth);
    // As wide as the row allows up to the maximum; the empty space stays on the left.
    row->addWidget(frame, 1);
    auto* inner = new QHBoxLayout(frame);
    inner->setContentsMargins(12, 8, 12, 8);
    // m_text is declared as a plain QLabel, since ElidedLabel exists only in this source file.
    // render() casts it back, so no other kind of label may be assigned to it.
    auto* text = new ElidedLabel(kMaxLines, frame);
    text->setObjectName(QStringLiteral("preparationText"));
    m_text = text;
    m_clock = iconLabel(Icon::Schedule, 18, IconTone::OnSurfaceVariant, frame);
    m_clock->setObjectName(QStringLiteral("preparationClock"));
    m_cancel = makeIconButton(Icon::Close, nullptr, QStringLiteral("preparationCancel"), frame);
    connect(m_cancel, &QToolButton::clicked, this, &PreparationBubble::cancelRequested);
    inner->addWidget(m_text, 1);
    inner->addWidget(m_clock, 0, Qt::AlignTop);
    inner->addWidget(m_cancel, 0, Qt::AlignTop);
}

void PreparationBubble::render(bool visible, const QString& text, bool processing) {
    setVisible(visible);
    static_cast<ElidedLabel*>(m_text)->setFullText(text);
    m_clock->setToolTip(l10n::tr("outgoing_wait"));
    m_clock->setAccessibleName(l10n::tr("outgoing_wait"));
    // The way back to editing is offered only while processing is true; the clock stays in both
    // cases.
    m_cancel->setVisible(processing);
    setIconButtonTooltip(m_cancel, l10n::tr("outgoing_edit"));
}

ReplyPreview::ReplyPreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("replyPreview"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kPageMargin, 4, 8, 4);
    row->setSpacing(12);
    auto* icon = iconLabel(Icon::Reply, kIconSize, IconTone::Primary, this);
    icon->setObjectName(QStringLiteral("replyIcon"));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    m_author = new QLabel(this);
    m_author->setObjectName(QStringLiteral("replyAuthor"));
    m_author->setTextFormat(Qt::PlainText);
    setTextStyle(m_author, TextStyle::LabelLarge);
    auto* text = new ElidedLabel(kMaxLines, this);
    text->setObjectName(QStringLiteral("replyText"));
    m_text = text;
    column->addWidget(m_author);
    column->addWidget(m_text);
    m_close = makeIconButton(Icon::Close, nullptr, QStringLiteral("replyClose"), this);
    connect(m_close, &QToolButton::clicked, this, &ReplyPreview::closeRequested);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
}

void ReplyPreview::render(const std::optional<ComposerQuote>& quote) {
    setVisible(quote.has_value());
    // Without a quote both texts are emptied as well as the widget hidden, so no earlier quote is
    // left behind.
    m_author->setText(quote ? quote->author : QString());
    static_cast<ElidedLabel*>(m_text)->setFullText(quote ? quote->text : QString());
    setIconButtonTooltip(m_close, l10n::tr("s066"));
}

}  // namespace tarvo
