#include "tarvo_messenger/posts/post_view.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QCoroTask>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <limits>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/post_content.h"
#include "tarvo_messenger/posts/fit_label.h"
#include "tarvo_messenger/posts/post_media_view.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

// Anchors inside the labels name the control by its span index.
constexpr char kSpanScheme[] = "span:";

QString styled(const QString& text, const SpanStyle& s) {
    QString html = text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
    if (s.monospace) html = QStringLiteral("<code>") + html + QStringLiteral("</code>");
    if (s.bold) html = QStringLiteral("<b>") + html + QStringLiteral("</b>");
    if (s.italic) html = QStringLiteral("<i>") + html + QStringLiteral("</i>");
    if (s.underline) html = QStringLiteral("<u>") + html + QStringLiteral("</u>");
    if (s.lineThrough) html = QStringLiteral("<s>") + html + QStringLiteral("</s>");
    return html;
}

QString styled(const PostSpan& span) {
    return styled(span.text, span.style);
}

// What laying out a text costs, in units of plain text (see PostView::kPieceUnits).
qsizetype layoutCost(const QString& text) {
    return text.size() + PostView::kLineUnits * text.count(u'\n');
}

constexpr qsizetype kWordUnits = 200;

// A word longer than kWordUnits cannot wrap and overflows its line anyway; a
// long post shows it in lines of that many units, so no label lays out more
// than that of it in one line, and the cuts below find a line break in it.
QString brokenLongWords(QString text) {
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace()) {
            run = 0;
            continue;
        }
        if (run >= kWordUnits && !text[i].isLowSurrogate()) {
            text.insert(i, u'\n');
            run = 0;
            continue;
        }
        ++run;
    }
    return text;
}

// Where to end a label in a text when `room` units of cost are left: the last
// line break within the room, else the last space (the label then ends its
// line there); either is dropped from the text. A text without either within
// the room is cut where the room ends.

struct Cut {
    qsizetype at = -1;
    bool dropsOne = false;  // the character at `at` is a line break or a space
};

Cut cutPoint(const QString& text, qsizetype room) {
    qsizetype lastBreak = -1;
    qsizetype lastSpace = -1;
    qsizetype cost = 0;
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        cost += text[i] == u'\n' ? 1 + PostView::kLineUnits : 1;
        if (cost > room) break;
        if (text[i] == u'\n') lastBreak = i;
        if (text[i] == u' ') lastSpace = i;
    }
    if (lastBreak >= 0) return {lastBreak, true};
    if (lastSpace >= 0) return {lastSpace, true};
    if (i > 0 && i < text.size() && text[i].isLowSurrogate()) --i;  // never between the halves of a pair
    return {i > 0 ? i : std::min<qsizetype>(text.size(), 1), false};
}

// What each run of text or control costs beyond its text: a change of format
// splits the line's shaping and drawing.
constexpr qsizetype kRunUnits = 16;

// Cost of a picture or video for one step of building a post.
constexpr qsizetype kMediaCost = 500;

// Size 16 at line height 1.55 of the font size. A percentage would scale the
// font's own line spacing (already about 1.4 of its size) and nearly double
// the gap, so the height is given in pixels, as a minimum: scripts whose
// glyphs need more room (Devanagari) keep their natural spacing.
QString postHtml(const QString& body) {
    const int lineHeight = static_cast<int>(std::lround(PostView::kFontSize * PostView::kLineHeight));
    return QStringLiteral("<div style=\"font-size:%1px; line-height:%2px\">").arg(PostView::kFontSize).arg(lineHeight) +
           body + QStringLiteral("</div>");
}

// An icon inside the text, drawn from the icon font.
QString inlineIcon(Icon icon) {
    const char32_t codepoint = iconCodepoint(icon);
    return QStringLiteral("<span style=\"font-family:'%1'; font-size:%2px;\">")
               .arg(iconFontFamily())
               .arg(PostView::kFontSize) +
           QString::fromUcs4(&codepoint, 1) + QStringLiteral("</span>&nbsp;");
}

QString anchor(std::size_t index, const QString& prefix, const PostSpan& span) {
    return QStringLiteral("<a href=\"") + QLatin1StringView(kSpanScheme) + QString::number(index) +
           QStringLiteral("\">") + prefix + styled(span) + QStringLiteral("</a>");
}

}  // namespace

PostView::PostView(BubbleContext context, PostViewConfig config, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_config(std::move(config)) {
    setObjectName(QStringLiteral("postView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (m_config.markdown) {
        buildPost();
    } else {
        buildPlain();
    }
}

QLabel* PostView::textLabel(const QString& html, QWidget* parent) {
    auto* label = new FitLabel(parent);
    label->setObjectName(QStringLiteral("postText"));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
    // The bubble's own menu (reply, share, copy, report) replaces the label's.
    label->setContextMenuPolicy(Qt::NoContextMenu);
    label->setText(postHtml(html));
    connect(label, &QLabel::linkActivated, this, &PostView::activate);
    return label;
}

void PostView::buildPost() {
    // A short post parses at once, unless a worker holds the parser: then it
    // waits its turn there too, rather than the window waiting for it.
    if (m_config.text.size() <= kWorkerParseUnits) {
        if (std::optional<PostDocument> document =
                PostDocument::parseIfIdle(m_config.text, m_config.autoLoad, m_config.exportWarning)) {
            m_document = std::move(*document);
            cutPieces(std::numeric_limits<qsizetype>::max());
            while (m_built < m_pieces.size()) buildPiece(this);
            m_pieces.clear();
            m_built = 0;
            return;
        }
    }
    addPlaceholder();
    // Parsing never fails (Markdown has no errors); nothing handles a failure.
    launch(static_cast<QObject*>(this), parseOnWorker(m_config.text, m_config.autoLoad, m_config.exportWarning),
           std::function<void(std::exception_ptr)>());
}

void PostView::addPlaceholder() {
    // The start of the text holds the place, as plain text; its height is
    // about what the post's first lines will take.
    QString start = m_config.text.left(kPlaceholderUnits);
    if (!start.isEmpty() && start.back().isHighSurrogate()) start.chop(1);
    if (start.size() < m_config.text.size()) start += u'…';
    auto* placeholder = new FitLabel(this);
    placeholder->setObjectName(QStringLiteral("postPlaceholder"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setText(start);
    placeholder->setEnabled(false);  // drawn in the muted text colour
    layout()->addWidget(placeholder);
    m_placeholder = placeholder;
}

QCoro::Task<void> PostView::parseOnWorker(QString text, bool autoLoad, bool exportWarning) {
    QPointer<PostView> self(this);
    // The labels are read here, on the UI thread, which alone may read them.
    PostTexts texts = PostTexts::current();
    QThreadPool* parser = m_context.postParser ? m_context.postParser : QThreadPool::globalInstance();
    QFuture<PostDocument> parsing =
        QtConcurrent::run(parser, [text = std::move(text), autoLoad, exportWarning, texts = std::move(texts)] {
            return PostDocument::parse(text, autoLoad, exportWarning, texts);
        });
    PostDocument document = co_await parsing;
    if (!self) co_return;  // the view went while the worker parsed
    m_document = std::move(document);
    cutPieces(kPieceUnits);
    buildStep();
}

void PostView::cutPieces(qsizetype pieceUnits) {
    m_pieces.clear();
    m_built = 0;
    QString html;
    qsizetype cost = 0;
    bool sectionStarted = false;  // a label of the current text is cut already
    // `more`: the text goes on in the next label (cut at a line break or a space).
    const auto flush = [&](bool more) {
        // A text's outer line breaks only pad it against its neighbours
        // (pictures, videos, the bubble's end), which keep their own spacing.
        const QString br = QStringLiteral("<br>");
        if (!sectionStarted) {
            while (html.startsWith(br)) html.remove(0, br.size());
        }
        if (!more) {
            while (html.endsWith(br)) html.chop(br.size());
        }
        if (!html.isEmpty()) {
            m_pieces.push_back({html, std::nullopt, sectionStarted, cost});
            sectionStarted = more;
        }
        if (!more) sectionStarted = false;
        html.clear();
        cost = 0;
    };
    const bool cut = pieceUnits < std::numeric_limits<qsizetype>::max();
    const auto addText = [&](QString text, const SpanStyle& style) {
        if (cut) text = brokenLongWords(std::move(text));
        while (!text.isEmpty() && layoutCost(text) > pieceUnits - cost) {
            // Rather than at once in a word, a label that has text already
            // ends before this run.
            const Cut cut = cutPoint(text, pieceUnits - cost);
            if (!cut.dropsOne && cost > 0) {
                flush(true);
                continue;
            }
            html += styled(text.left(cut.at), style);
            cost += layoutCost(text.left(cut.at));
            flush(true);
            text.remove(0, cut.at + (cut.dropsOne ? 1 : 0));  // the label's end breaks the line there
        }
        if (text.isEmpty()) return;
        html += styled(text, style);
        cost += layoutCost(text) + kRunUnits;
    };
    const auto addAnchor = [&](const QString& anchorHtml, const PostSpan& span) {
        // A control is never cut; the label ends before one that does not fit.
        if (cost > 0 && cost + layoutCost(span.text) + kRunUnits > pieceUnits) flush(true);
        html += anchorHtml;
        cost += layoutCost(span.text) + kRunUnits;
    };
    for (std::size_t i = 0; i < m_document.spans.size(); ++i) {
        const PostSpan& span = m_document.spans[i];
        switch (span.kind) {
            case PostSpan::Kind::Text:
                addText(span.text, span.style);
                break;
            case PostSpan::Kind::ReplyButton:
                addAnchor(anchor(i, QString(), span), span);  // reply quotes carry their own arrow
                break;
            case PostSpan::Kind::ActionButton:
                addAnchor(anchor(i, inlineIcon(Icon::TouchApp), span), span);
                break;
            case PostSpan::Kind::LinkButton:
                addAnchor(anchor(i, QString(), span), span);
                break;
            case PostSpan::Kind::Image:
            case PostSpan::Kind::Video:
                flush(false);
                m_pieces.push_back({QString(), i, false, kMediaCost});
                break;
        }
    }
    flush(false);
}

QWidget* PostView::buildPiece(QWidget* parent) {
    const Piece& piece = m_pieces[m_built++];
    auto* column = static_cast<QVBoxLayout*>(parent->layout());
    if (piece.media) {
        m_section = nullptr;
        const PostSpan& span = m_document.spans[*piece.media];
        QWidget* widget = nullptr;
        if (span.kind == PostSpan::Kind::Image) {
            widget = new PostImageView(m_context, span.target, span.text, span.autoLoad, {}, parent);
        } else {
            widget = new PostVideoView(m_context, span.target, span.text, span.poster, span.autoLoad,
                                       span.exportWarning, parent);
        }
        column->addWidget(widget);
        return widget;
    }
    if (!piece.continued || !m_section) {
        // The labels of one text sit without a gap, as its lines would.
        m_section = new QVBoxLayout;
        m_section->setSpacing(0);
        column->addLayout(m_section);
    }
    QLabel* label = textLabel(piece.html, parent);
    m_section->addWidget(label);
    return label;
}

void PostView::buildStep() {
    if (!m_body) {
        // The post grows hidden and shows at once, so its height changes
        // once, as a short post's.
        m_body = new QWidget(this);
        m_body->setObjectName(QStringLiteral("postBody"));
        auto* column = new QVBoxLayout(m_body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(layout()->spacing());
        m_body->hide();
        // In the placeholder's place: a plain text's action buttons follow it.
        auto* own = static_cast<QBoxLayout*>(layout());
        own->insertWidget(own->indexOf(m_placeholder), m_body);
    }
    // Each label measures itself once here, at the width the placeholder
    // has, which is the width the post gets.
    const int width = contentsRect().width();
    QElapsedTimer step;
    step.start();
    while (m_built < m_pieces.size()) {
        QWidget* widget = buildPiece(m_body);
        widget->ensurePolished();  // its final font, from the style, before it is measured
        if (widget->hasHeightForWidth()) {
            (void)widget->sizeHint();
            (void)widget->minimumSizeHint();
            (void)widget->heightForWidth(width);
        }
        if (step.elapsed() >= kStepMilliseconds) break;
    }
    // A post narrower than its bubble (a list of short lines) gets its own
    // width: measured there too before it shows, in as many passes.
    const QList<QWidget*> parts = m_body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const int fitted = std::min(width, m_body->sizeHint().width());
    while (m_built == m_pieces.size() && fitted < width && m_fitted < parts.size() &&
           step.elapsed() < kStepMilliseconds) {
        QWidget* part = parts[m_fitted++];
        if (part->hasHeightForWidth()) (void)part->heightForWidth(fitted);
    }
    if (m_built < m_pieces.size() || (fitted < width && m_fitted < parts.size())) {
        // The rest in later passes, so the window answers in between.
        QTimer::singleShot(0, this, &PostView::buildStep);
        return;
    }
    // At the width it was measured at: showing lays the body out at its
    // size, and the labels would lay their text out again for another width.
    m_body->setGeometry(contentsRect().x(), contentsRect().y(), fitted, m_body->heightForWidth(fitted));
    delete m_placeholder;
    m_placeholder = nullptr;
    m_body->show();
    // Placed now, before anything paints them where a new widget sits (all
    // at the top, each laying out its text to paint it).
    layout()->activate();
    m_pieces.clear();
    m_built = 0;
    m_fitted = 0;
    m_section = nullptr;
    if (m_copyWhenParsed) {
        m_copyWhenParsed = false;
        copy();
    }
}

void PostView::buildPlain() {
    if (m_config.text.size() > kWorkerParseUnits) {
        // Nothing to parse, but as long to lay out as a long post: cut and
        // built the same way over several passes behind the text's start.
        PostSpan span;
        span.text = m_config.text;
        m_document.spans = {std::move(span)};
        m_document.plainText = m_config.text;
        addPlaceholder();
        cutPieces(kPieceUnits);
        // From the next pass on, once the view has its width.
        QTimer::singleShot(0, this, &PostView::buildStep);
    } else {
        auto* label = textLabel(m_config.text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")), this);
        layout()->addWidget(label);
        label->setTextFormat(Qt::RichText);
    }
    for (const QString& link : plainTextActionLinks(m_config.text)) {
        const std::optional<ActionLink> parsed = ActionLink::parse(link);
        auto* button = new QPushButton(l10n::tr(QStringLiteral("action_") + parsed->kindName()), this);
        button->setObjectName(QStringLiteral("actionButton"));
        setButtonKind(button, ButtonKind::Text, Icon::TouchApp);
        connect(button, &QPushButton::clicked, this, [this, link] { runAction(link); });
        static_cast<QVBoxLayout*>(layout())->addWidget(button, 0, Qt::AlignLeft);
    }
}

void PostView::activate(const QString& target) {
    if (!target.startsWith(QLatin1StringView(kSpanScheme))) return;
    bool ok = false;
    const std::size_t index = target.mid(int(std::strlen(kSpanScheme))).toULongLong(&ok);
    if (!ok || index >= m_document.spans.size()) return;
    const PostSpan& span = m_document.spans[index];
    switch (span.kind) {
        case PostSpan::Kind::ReplyButton:
            if (m_context.onQuote) m_context.onQuote(span.sequence);
            break;
        case PostSpan::Kind::ActionButton:
            runAction(span.target);
            break;
        case PostSpan::Kind::LinkButton:
            openLink(span.target);
            break;
        default:
            break;
    }
}

void PostView::runAction(const QString& link) {
    if (!m_context.onAction) return;
    launch(this, m_context.onAction(link), [this](std::exception_ptr error) {
        // The action handler reports its own outcome; only an escaped failure lands here.
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            if (m_context.showNotice) m_context.showNotice(l10n::localizedMessage(e));
        } catch (const std::exception&) {
            if (m_context.showNotice) m_context.showNotice(l10n::tr("action_invalid"));
        }
    });
}

void PostView::openLink(const QString& address) {
    if (!QDesktopServices::openUrl(QUrl(address))) notify("post_link_failed");
}

QString PostView::copyText() const {
    return m_config.markdown ? m_document.plainText : m_config.text;
}

QString PostView::shareText() const {
    return sharedMessageText(m_config.text, m_config.shareSuffix);
}

void PostView::share() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return notify("s175");
    clipboard->setText(shareText());
    notify("share_message_copied");
}

void PostView::copy() {
    if (isParsing() && m_config.markdown) {
        m_copyWhenParsed = true;  // the plain text comes with the document
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return notify("s175");
    clipboard->setText(copyText());
    notify("s174");
}

void PostView::notify(const char* key) {
    if (m_context.showNotice && isVisible()) m_context.showNotice(l10n::tr(key));
}

}  // namespace tarvo
