#pragma once

#include <QCoroFwd>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "tarvo_messenger/bubbles/bubble_context.h"
#include "tarvo_messenger/posts/post_document.h"

class QBoxLayout;
class QLabel;

namespace tarvo {

// What a message text view is built from.
struct PostViewConfig {
    QString text;  // Markdown source of a post, else plain text
    bool markdown = false;
    bool autoLoad = false;       // post pictures load without a tap
    bool exportWarning = false;  // opening a post video asks first
    std::optional<QString> shareSuffix;
};

// The body of a text message: a plain text (with one button per action link
// in it) or a Markdown post drawn from its PostDocument. Share and copy are
// offered by the bubble around it (its hover tools and menu).
// Text runs and the post's buttons share rich-text labels (buttons are
// anchors); pictures and videos sit between them as their own widgets.
// A long post is parsed on a worker, so the window never waits for it: the
// view shows the start of the text until the document arrives, then builds
// the post (its size changes then). Such a post's text goes into several
// labels of a bounded size, cut at line breaks where it can, built and
// measured a few per pass of the event loop while the placeholder stays, then
// shown together: laying out one label's text costs about a millisecond per
// thousand characters, and a window that lays out a whole long post at once
// waits for up to a second. A long plain text is cut and built the same way.
// Text can be selected within one label only.
class PostView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFontSize = 16;
    static constexpr double kLineHeight = 1.55;  // times the font size
    // Posts longer than this (UTF-16 units) are parsed on a worker; shorter
    // ones parse in a few milliseconds at most, at once.
    static constexpr qsizetype kWorkerParseUnits = 4096;
    // What the placeholder shows of a post being parsed (UTF-16 units).
    static constexpr qsizetype kPlaceholderUnits = 280;
    // The most one label of a post parsed on a worker holds, in UTF-16 units,
    // where each line break counts as kLineUnits more (a break costs the
    // layout as much as that much text).
    static constexpr qsizetype kPieceUnits = 1000;
    static constexpr qsizetype kLineUnits = 24;
    // How long one pass of the event loop builds labels of such a post.
    static constexpr qint64 kStepMilliseconds = 4;

    PostView(BubbleContext context, PostViewConfig config, QWidget* parent = nullptr);

    // What copy puts on the clipboard: the post's plain text, or the text.
    // Empty for a post still being parsed.
    QString copyText() const;
    // Whether a post is still being parsed on a worker, or a long text built.
    bool isParsing() const { return m_placeholder != nullptr; }
    // What share puts on the clipboard.
    QString shareText() const;

    void share();
    void copy();

private:
    void buildPost();
    // Shows the start of the text, muted, until the labels are built.
    void addPlaceholder();
    // Cuts the document's text into labels of at most `pieceUnits`.
    void cutPieces(qsizetype pieceUnits);
    // Builds the next piece into `parent`'s column.
    QWidget* buildPiece(QWidget* parent);
    // Builds and measures pieces in a hidden body for a few milliseconds and
    // queues the rest; shows the body in place of the placeholder once all
    // are built.
    void buildStep();
    // Coroutine: may resume after the view is gone.
    QCoro::Task<void> parseOnWorker(QString text, bool autoLoad, bool exportWarning);
    void buildPlain();
    void activate(const QString& anchor);
    void runAction(const QString& link);
    void openLink(const QString& address);
    void notify(const char* key);
    QLabel* textLabel(const QString& html, QWidget* parent);

    // What one step builds: a label's text, or a picture or video span.
    struct Piece {
        QString html;
        std::optional<std::size_t> media;  // index into the document's spans
        bool continued = false;            // the text goes on from the label before, without a gap
        qsizetype cost = 0;                // see kPieceUnits
    };

    BubbleContext m_context;
    PostViewConfig m_config;
    PostDocument m_document;
    QWidget* m_placeholder = nullptr;
    std::vector<Piece> m_pieces;
    std::size_t m_built = 0;
    qsizetype m_fitted = 0;           // parts measured at the post's own narrower width
    QBoxLayout* m_section = nullptr;  // the labels of the text being built
    QWidget* m_body = nullptr;        // holds a long post while it is built
    bool m_copyWhenParsed = false;
};

}  // namespace tarvo
