#include "tarvo_messenger/posts/post_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <QUrl>
#include <cstring>
#include <memory>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_media.h"
#include "tarvo_messenger/posts/reply_anchor.h"

namespace tarvo {

namespace {

// The element model the walk works on: HTML-like tag names made from the
// Markdown tree. HTML written in the post only ever becomes text.
enum class Tag {
    Text,
    A,
    Img,
    Br,
    Ignored,
    P,
    Blockquote,
    Pre,
    Code,
    H,
    Li,
    Ul,
    Ol,
    Table,
    Tr,
    Cell,
    Em,
    Strong,
    Del,
    Pass
};

struct Element {
    Tag tag = Tag::Pass;
    QString literal;  // Tag::Text
};

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

struct ParserDeleter {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};

const char* typeName(cmark_node* node) {
    const char* name = cmark_node_get_type_string(node);
    return name ? name : "";
}

bool parentListTight(cmark_node* paragraph) {
    cmark_node* item = cmark_node_parent(paragraph);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
    cmark_node* list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list);
}

Element elementOf(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
            return {Tag::Text, fromUtf8(cmark_node_get_literal(node))};
        case CMARK_NODE_SOFTBREAK:
            return {Tag::Text, QStringLiteral("\n")};
        case CMARK_NODE_LINEBREAK:
            return {Tag::Br, {}};
        case CMARK_NODE_CODE:
            return {Tag::Code, {}};
        case CMARK_NODE_CODE_BLOCK:
            return {Tag::Pre, {}};
        case CMARK_NODE_PARAGRAPH:
            // Paragraphs of tight list items are no elements of their own.
            return {parentListTight(node) ? Tag::Pass : Tag::P, {}};
        case CMARK_NODE_HEADING:
            return {Tag::H, {}};
        case CMARK_NODE_BLOCK_QUOTE:
            return {Tag::Blockquote, {}};
        case CMARK_NODE_LIST:
            return {cmark_node_get_list_type(node) == CMARK_ORDERED_LIST ? Tag::Ol : Tag::Ul, {}};
        case CMARK_NODE_ITEM:
            return {Tag::Li, {}};
        case CMARK_NODE_EMPH:
            return {Tag::Em, {}};
        case CMARK_NODE_STRONG:
            return {Tag::Strong, {}};
        case CMARK_NODE_LINK:
            return {Tag::A, {}};
        case CMARK_NODE_IMAGE:
            return {Tag::Img, {}};
        default:
            break;
    }
    const char* name = typeName(node);
    if (std::strcmp(name, "strikethrough") == 0) return {Tag::Del, {}};
    if (std::strcmp(name, "table") == 0) return {Tag::Table, {}};
    if (std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0) return {Tag::Tr, {}};
    if (std::strcmp(name, "table_cell") == 0) return {Tag::Cell, {}};
    return {Tag::Pass, {}};  // thematic break, footnotes and the like
}

bool isBlock(Tag tag) {
    switch (tag) {
        case Tag::P:
        case Tag::Blockquote:
        case Tag::Pre:
        case Tag::H:
        case Tag::Li:
        case Tag::Ul:
        case Tag::Ol:
        case Tag::Table:
        case Tag::Tr:
            return true;
        default:
            return false;
    }
}

// All descendant text, joined; iterative, so deep nesting costs no stack.
QString textContent(cmark_node* node) {
    QString text;
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (ev != CMARK_EVENT_ENTER) continue;
        cmark_node* current = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_INLINE:
            case CMARK_NODE_HTML_BLOCK:
                text += fromUtf8(cmark_node_get_literal(current));
                break;
            case CMARK_NODE_SOFTBREAK:
                text += u'\n';
                break;
            default:
                break;
        }
    }
    cmark_iter_free(iter);
    return text;
}

bool hasImageChild(cmark_node* node) {
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) == CMARK_NODE_IMAGE) return true;
    }
    return false;
}

// An address that gets its " (address)" suffix after a link's content.
std::optional<QString> suffixAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return url.toString();
}

PostSpan makeSpan(PostSpan::Kind kind, QString text, SpanStyle style) {
    PostSpan span;
    span.kind = kind;
    span.text = std::move(text);
    span.style = style;
    return span;
}

class Walker {
public:
    Walker(bool autoLoad, bool exportWarning) : m_autoLoad(autoLoad), m_exportWarning(exportWarning) {}

    void visit(cmark_node* node, SpanStyle style, int depth, const std::optional<QString>& video);
    PostDocument finish() { return PostDocument{std::move(m_spans), m_buffer.trimmed()}; }

private:
    void addText(const QString& text, SpanStyle style) {
        m_spans.push_back(makeSpan(PostSpan::Kind::Text, text, style));
        m_buffer += text;
    }
    void visitChildren(cmark_node* node, SpanStyle style, int depth, const std::optional<QString>& video) {
        for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
            visit(child, style, depth + 1, video);
        }
    }
    void visitCodeBlock(cmark_node* node, SpanStyle style, int depth);
    void visitImage(cmark_node* node, const std::optional<QString>& video);
    bool visitLinkHead(cmark_node* node, SpanStyle style, std::optional<QString>& video);

    bool m_autoLoad;
    bool m_exportWarning;
    std::vector<PostSpan> m_spans;
    QString m_buffer;
    int m_nodes = 0;
    int m_images = 0;
};

// A node that reaches the walk is counted; ignored ones count but hide their content.
bool admit(int& counter, int depth) {
    ++counter;
    return counter <= PostDocument::kMaxNodes && depth <= PostDocument::kMaxDepth;
}

void Walker::visitImage(cmark_node* node, const std::optional<QString>& video) {
    if (++m_images > PostDocument::kMaxImages) return;
    const QString src = fromUtf8(cmark_node_get_url(node));
    // Markdown always has alt text (possibly empty); "s172" stands in for none.
    const QString alt = textContent(node);
    addText(QStringLiteral("\n"), {});
    PostSpan span;
    span.text = alt;
    if (video) {
        span.kind = PostSpan::Kind::Video;
        span.target = *video;
        span.poster = src;
        span.exportWarning = m_exportWarning;
    } else {
        span.kind = PostSpan::Kind::Image;
        span.target = src;
    }
    span.autoLoad = m_autoLoad;
    m_spans.push_back(std::move(span));
    m_buffer += u'[' + alt + u']';
    addText(QStringLiteral("\n"), {});
}

// Steps for a link before its children; true when the link is done.
bool Walker::visitLinkHead(cmark_node* node, SpanStyle style, std::optional<QString>& video) {
    const QString href = fromUtf8(cmark_node_get_url(node));
    if (const std::optional<qint64> sequence = quotedSequence(href)) {
        const QString label = textContent(node);
        PostSpan span = makeSpan(PostSpan::Kind::ReplyButton, label, style);
        span.sequence = *sequence;
        m_spans.push_back(std::move(span));
        m_buffer += label;
        return true;
    }
    if (const std::optional<ActionLink> link = ActionLink::parse(href)) {
        const QString content = textContent(node);
        const QString uri = link->uri().toString();
        PostSpan span = makeSpan(PostSpan::Kind::ActionButton, content, style);
        if (span.text.isEmpty()) span.text = l10n::tr(QStringLiteral("action_") + link->kindName());
        span.target = uri;
        m_spans.push_back(std::move(span));
        m_buffer += content + QStringLiteral(" (") + uri + u')';
        return true;
    }
    const std::optional<QUrl> videoUrl = externalVideoUri(href);
    video = videoUrl ? std::optional<QString>(videoUrl->toString()) : std::nullopt;
    const bool imageChild = hasImageChild(node);
    const std::optional<QString> external = externalPostLink(href);
    if (external && !video && !imageChild) {
        QString label = textContent(node);
        if (label != *external) label += QStringLiteral(" (") + *external + u')';
        PostSpan span = makeSpan(PostSpan::Kind::LinkButton, label, style);
        span.style.underline = true;
        span.target = *external;
        m_spans.push_back(std::move(span));
        m_buffer += label;
        return true;
    }
    if (video && !imageChild) {
        const QString alt = textContent(node);
        PostSpan span = makeSpan(PostSpan::Kind::Video, alt, style);
        span.target = *video;
        span.exportWarning = m_exportWarning;
        m_spans.push_back(std::move(span));
        m_buffer += alt;
        if (const std::optional<QString> address = suffixAddress(href)) {
            addText(QStringLiteral(" (") + *address + u')', style);
        }
        return true;
    }
    return false;
}

void Walker::visitCodeBlock(cmark_node* node, SpanStyle style, int depth) {
    // A fenced block is "pre" around "code" around its text.
    style.monospace = true;
    if (!m_buffer.isEmpty()) addText(QStringLiteral("\n"), style);
    if (admit(m_nodes, depth + 1) && admit(m_nodes, depth + 2)) {
        addText(fromUtf8(cmark_node_get_literal(node)), style);
    }
    addText(QStringLiteral("\n"), style);
}

void Walker::visit(cmark_node* node, SpanStyle style, int depth, const std::optional<QString>& passedVideo) {
    if (!admit(m_nodes, depth)) return;
    const Element element = elementOf(node);
    std::optional<QString> video = passedVideo;
    switch (element.tag) {
        case Tag::Text:
            addText(element.literal, style);
            return;
        case Tag::Br:
            addText(QStringLiteral("\n"), style);
            return;
        case Tag::Img:
            visitImage(node, video);
            return;
        case Tag::Pre:
            visitCodeBlock(node, style, depth);
            return;
        case Tag::Code:
            style.monospace = true;
            if (admit(m_nodes, depth + 1)) addText(fromUtf8(cmark_node_get_literal(node)), style);
            return;
        default:
            break;
    }
    if (element.tag == Tag::A) {
        SpanStyle derived = style;
        if (visitLinkHead(node, derived, video)) return;
        visitChildren(node, derived, depth, video);
        if (const std::optional<QString> address = suffixAddress(fromUtf8(cmark_node_get_url(node)))) {
            addText(QStringLiteral(" (") + *address + u')', derived);
        }
        return;
    }
    const bool block = isBlock(element.tag);
    if (block && !m_buffer.isEmpty()) addText(QStringLiteral("\n"), style);
    switch (element.tag) {
        case Tag::Strong:
        case Tag::H:
            style.bold = true;
            break;
        case Tag::Em:
        case Tag::Blockquote:
            style.italic = true;
            break;
        case Tag::Del:
            style.lineThrough = true;
            break;
        default:
            break;
    }
    if (element.tag == Tag::Li) {
        addText(QStringLiteral("• "), style);
        // A task item's check box is an ignored "input" element: counted, not shown.
        if (cmark_gfm_extensions_get_tasklist_item_checked(node) || std::strcmp(typeName(node), "tasklist") == 0) {
            admit(m_nodes, depth + 1);
        }
    }
    visitChildren(node, style, depth, video);
    if (block) addText(QStringLiteral("\n"), style);
}

cmark_parser* newParser() {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    return parser;
}

}  // namespace

std::optional<QString> externalPostLink(const QString& address) {
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F) return std::nullopt;
    }
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty() ||
        !url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return address;
}

PostDocument PostDocument::parse(const QString& text, bool autoLoad, bool exportWarning) {
    const QByteArray source = QStringView(text).left(kMaxTextUnits).toUtf8();
    std::unique_ptr<cmark_parser, ParserDeleter> parser(newParser());
    cmark_parser_feed(parser.get(), source.constData(), size_t(source.size()));
    std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
    Walker walker(autoLoad, exportWarning);
    if (root) {
        for (cmark_node* child = cmark_node_first_child(root.get()); child; child = cmark_node_next(child)) {
            walker.visit(child, {}, 0, std::nullopt);
        }
    }
    return walker.finish();
}

}  // namespace tarvo
