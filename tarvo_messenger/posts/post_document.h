#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

namespace tarvo {

// Style of a text run, built up from the enclosing elements.
struct SpanStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool lineThrough = false;
    bool monospace = false;
    friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

// One piece of a post in reading order: a text run or an embedded control.
// Controls carry what pressing them acts on; the view wires the callbacks.
struct PostSpan {
    enum class Kind { Text, ReplyButton, ActionButton, LinkButton, Image, Video };

    Kind kind = Kind::Text;
    // Text run: its text. Buttons: the label. Image and video: the alt text.
    QString text;
    SpanStyle style;
    // ReplyButton: the quoted sequence.
    qint64 sequence = 0;
    // ActionButton: the action link's URI text. LinkButton: the address.
    // Image: its source. Video: its https address.
    QString target;
    // Video: the source of the picture inside its link, if any.
    std::optional<QString> poster;
    // Image, and a video's poster: load without a tap.
    bool autoLoad = false;
    // Video: ask before handing it to another application.
    bool exportWarning = false;

    friend bool operator==(const PostSpan&, const PostSpan&) = default;
};

// The texts of the current language a parse puts into its document. Taken on
// the UI thread and handed to a parse on a worker: only the UI thread may
// read the language's tables, which it changes.
struct PostTexts {
    // The label of an action button without text of its own, by kind name.
    QHash<QString, QString> actionLabels;

    static PostTexts current();
};

// What a Markdown post draws: spans plus the flattened text used for copying.
// Parsing is bounded (text cut, node, depth and image limits), never reads the
// network or the disk, and never interprets HTML written in the post.
struct PostDocument {
    static constexpr qsizetype kMaxTextUnits = 65536;  // UTF-16 units
    static constexpr int kMaxNodes = 2000;
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxImages = 8;

    std::vector<PostSpan> spans;
    QString plainText;

    // Every text yields a document; Markdown has no syntax errors. Parses only
    // as many leading lines as the node limit can show when that provably
    // gives the same document (see parseWhole). Runs on any thread; parses on
    // several threads take turns (the Markdown parser shares a table between
    // all its parses), so a call may wait for another thread's parse.
    static PostDocument parse(const QString& text, bool autoLoad, bool exportWarning, const PostTexts& texts);
    // The same with the current language's texts; on the UI thread.
    static PostDocument parse(const QString& text, bool autoLoad, bool exportWarning);
    // The same, on the UI thread, but nothing at once while another thread is
    // parsing a post, instead of waiting for it.
    static std::optional<PostDocument> parseIfIdle(const QString& text, bool autoLoad, bool exportWarning);
    // The same document from a parse of the whole (cut) text, whatever its size.
    static PostDocument parseWhole(const QString& text, bool autoLoad, bool exportWarning);

    friend bool operator==(const PostDocument&, const PostDocument&) = default;
};

// The address of a link that becomes a link button: http(s), a host, no user
// information, no control characters or spaces; nothing otherwise.
std::optional<QString> externalPostLink(const QString& address);

}  // namespace tarvo
