#pragma once

#include <QCoroFwd>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "tarvo_messenger/bubbles/bubble_context.h"
#include "tarvo_messenger/posts/post_document.h"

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
// the post once (its size changes then).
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

    PostView(BubbleContext context, PostViewConfig config, QWidget* parent = nullptr);

    // What copy puts on the clipboard: the post's plain text, or the text.
    // Empty for a post still being parsed.
    QString copyText() const;
    // Whether a post is still being parsed on a worker.
    bool isParsing() const { return m_placeholder != nullptr; }
    // What share puts on the clipboard.
    QString shareText() const;

    void share();
    void copy();

Q_SIGNALS:
    // The post's document arrived from the worker and the post is built.
    void parsed();

private:
    void buildPost();
    void showDocument(PostDocument document);
    // Coroutine: may resume after the view is gone.
    QCoro::Task<void> parseOnWorker(QString text, bool autoLoad, bool exportWarning);
    void buildPlain();
    void activate(const QString& anchor);
    void runAction(const QString& link);
    void openLink(const QString& address);
    void notify(const char* key);
    QLabel* textLabel(const QString& html);

    BubbleContext m_context;
    PostViewConfig m_config;
    PostDocument m_document;
    QWidget* m_placeholder = nullptr;
    bool m_copyWhenParsed = false;
};

}  // namespace tarvo
