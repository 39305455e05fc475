#include "tarvo_messenger/posts/post_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <QUrl>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/chat_tools/reply_quote.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_media.h"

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
    Walker(bool autoLoad, bool exportWarning, const PostTexts& texts)
        : m_autoLoad(autoLoad), m_exportWarning(exportWarning), m_texts(texts) {}

    // For a tree of leading lines: the open chain (see openChain) whose last
    // node the lines after the cut may still change.
    void watch(std::vector<cmark_node*> chain) {
        m_chain = std::move(chain);
        m_settled = false;
    }
    // Whether the walk showed every node it could before reaching the open
    // tail, so the whole text shows the same: the node limit was reached
    // before the tail, or before a block above it that it did not enter.
    bool settled() const { return m_settled; }
    // The nodes counted before the walk reached the open tail.
    int nodesBeforeTail() const { return m_nodesBeforeTail; }

    void visit(cmark_node* node, SpanStyle style, int depth, const std::optional<QString>& video);
    PostDocument finish() { return PostDocument{std::move(m_spans), m_buffer.trimmed()}; }

private:
    // Called for each node of the open chain as the walk reaches it, in order.
    void reachChain(int depth) {
        const bool tail = m_nextInChain + 1 == m_chain.size();
        const bool enters = m_nodes < PostDocument::kMaxNodes && depth <= PostDocument::kMaxDepth;
        if (tail || !enters) {
            m_settled = m_nodes >= PostDocument::kMaxNodes;
            m_nodesBeforeTail = m_nodes;
            m_nextInChain = m_chain.size();
        } else {
            ++m_nextInChain;
        }
    }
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
    const PostTexts& m_texts;
    std::vector<PostSpan> m_spans;
    QString m_buffer;
    int m_nodes = 0;
    int m_images = 0;
    std::vector<cmark_node*> m_chain;
    std::size_t m_nextInChain = 0;
    bool m_settled = true;
    int m_nodesBeforeTail = 0;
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
        // Fully encoded: the display form decodes "%20" to a space, which the
        // link grammar refuses when the chat screen parses the text again.
        const QString uri = link->uri().toString(QUrl::FullyEncoded);
        PostSpan span = makeSpan(PostSpan::Kind::ActionButton, content, style);
        if (span.text.isEmpty()) span.text = m_texts.actionLabels.value(link->kindName());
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
    if (m_nextInChain < m_chain.size() && node == m_chain[m_nextInChain]) reachChain(depth);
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

// The parser's memory for one parse. A hostile post makes cmark allocate a
// node, a buffer or a delimiter for nearly every input byte (about 150,000
// small blocks, 15 MB, for 64 KiB of emphasis marks), and the general
// allocator's free lists made such a parse superlinear. Here an allocation is
// a pointer bump, the buffer allocated last grows in place, freeing is a
// no-op and everything goes at once when the parse is done. Up to 32 MiB of
// blocks (what the largest hostile post needs) stay for the next parse on
// this thread: faulting fresh pages in again cost more than the parse itself.
class ParseArena {
public:
    ParseArena() = default;
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;
    ~ParseArena() {
        for (const Block& block : m_blocks) std::free(block.data);
    }

    void* allocate(std::size_t count, std::size_t size) {
        if (size != 0 && count > kMaxBytes / size) std::abort();  // as cmark's own allocator does
        const std::size_t bytes = count * size;
        char* payload = take(bytes);
        std::memset(payload, 0, bytes);
        return payload;
    }
    void* reallocate(void* pointer, std::size_t bytes) {
        if (!pointer) return take(bytes);
        char* payload = static_cast<char*>(pointer);
        const std::size_t old = sizeOf(payload);
        Block& block = m_blocks[m_current];
        if (payload == m_last && bytes <= old + (block.size - block.used)) {
            // The last allocation grows or shrinks where it is.
            block.used = std::size_t(payload - block.data) + roundUp(bytes);
            setSize(payload, bytes);
            return payload;
        }
        char* moved = take(bytes);
        std::memcpy(moved, payload, std::min(old, bytes));
        return moved;
    }
    // Forgets every allocation; keeps the first blocks for the next parse.
    void reset() {
        std::size_t kept = 0;
        std::size_t keep = 0;
        while (keep < m_blocks.size() && kept + m_blocks[keep].size <= kRetainedBytes) kept += m_blocks[keep++].size;
        for (std::size_t i = keep; i < m_blocks.size(); ++i) std::free(m_blocks[i].data);
        m_blocks.resize(keep);
        for (Block& block : m_blocks) block.used = 0;
        m_current = 0;
        m_last = nullptr;
    }

private:
    struct Block {
        char* data = nullptr;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    // cmark's structures hold pointers and sizes at most, as its own arena assumes.
    static constexpr std::size_t kAlign = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
    static constexpr std::size_t kHeader = kAlign;
    static constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
    static constexpr std::size_t kRetainedBytes = 32 * kBlockBytes;
    static constexpr std::size_t kMaxBytes = std::size_t(1) << 40;

    static std::size_t roundUp(std::size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }
    static std::size_t sizeOf(const char* payload) {
        std::size_t size = 0;
        std::memcpy(&size, payload - kHeader, sizeof size);
        return size;
    }
    static void setSize(char* payload, std::size_t size) { std::memcpy(payload - kHeader, &size, sizeof size); }

    char* take(std::size_t bytes) {
        if (bytes > kMaxBytes) std::abort();
        const std::size_t need = kHeader + roundUp(bytes);
        while (m_current < m_blocks.size() && m_blocks[m_current].size - m_blocks[m_current].used < need) {
            if (m_current + 1 == m_blocks.size()) break;
            ++m_current;
        }
        if (m_blocks.empty() || m_blocks[m_current].size - m_blocks[m_current].used < need) {
            const std::size_t size = std::max(kBlockBytes, need);
            char* data = static_cast<char*>(std::malloc(size));
            if (!data) std::abort();
            m_blocks.push_back({data, size, 0});
            m_current = m_blocks.size() - 1;
        }
        Block& block = m_blocks[m_current];
        char* payload = block.data + block.used + kHeader;
        block.used += need;
        setSize(payload, bytes);
        m_last = payload;
        return payload;
    }

    std::vector<Block> m_blocks;
    std::size_t m_current = 0;
    char* m_last = nullptr;
};

// cmark's allocator hooks take no context: the arena of the parse running on
// this thread.
thread_local ParseArena* currentArena = nullptr;

void* arenaCalloc(std::size_t count, std::size_t size) {
    return currentArena->allocate(count, size);
}
void* arenaRealloc(void* pointer, std::size_t size) {
    return currentArena->reallocate(pointer, size);
}
void arenaFree(void*) {}

cmark_mem arenaMemory{arenaCalloc, arenaRealloc, arenaFree};

// Makes the thread's arena current for one parse and resets it afterwards.
class ArenaScope {
public:
    ArenaScope() {
        thread_local ParseArena arena;
        currentArena = &arena;
    }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    ~ArenaScope() {
        currentArena->reset();
        currentArena = nullptr;
    }
};

// A parser for source. Footnotes and the extended autolinks each cost whole
// passes over the tree after the parse (two each), paid even when the text
// has none, so they are asked for only when the text has what they need:
// "[^" for a footnote reference or definition; "@" (addresses), "://" or
// "www." for a link written without link syntax. Without these the trees are
// the same (text runs are joined either way).
cmark_parser* newParser(QByteArrayView source) {
    const bool footnotes = source.contains("[^");
    const bool autolinks = source.contains('@') || source.contains("://") || source.contains("www.");
    cmark_parser* parser = cmark_parser_new_with_mem(
        CMARK_OPT_DEFAULT | CMARK_OPT_UNSAFE | (footnotes ? CMARK_OPT_FOOTNOTES : 0), &arenaMemory);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (!autolinks && std::strcmp(name, "autolink") == 0) continue;
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    return parser;
}

// Whether lines after a cut can only add children after those a block of
// the open chain already has, leaving the block and those children as they
// are: the document, a quote, a table, and a loose list and its items (a list
// made loose by a blank line between its parts stays loose; a tight one may
// turn loose, which changes how its paragraphs show).
bool keepsItsChildren(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT:
        case CMARK_NODE_BLOCK_QUOTE:
            return true;
        case CMARK_NODE_LIST:
            return !cmark_node_get_list_tight(node);
        case CMARK_NODE_ITEM:
            return true;  // only reached below a list that keeps its children
        default:
            return std::strcmp(typeName(node), "table") == 0;
    }
}

// The blocks still open where leading lines of a text were cut, from the
// root's last child down through last children, ending at the first that
// lines after the cut may change (its open tail). Every block before the
// chain in reading order is closed and reads the same in the whole text, as
// long as no link reference or footnote definition comes later.
std::vector<cmark_node*> openChain(cmark_node* root) {
    std::vector<cmark_node*> chain;
    cmark_node* node = root;
    while (cmark_node* last = cmark_node_last_child(node)) {
        chain.push_back(last);
        if (!keepsItsChildren(last)) break;
        node = last;
    }
    return chain;
}

// Leading lines are tried, up to the line that holds this byte (UTF-8), for
// a text at least twice as long.
constexpr qsizetype kFirstCutBytes = 8 * 1024;

struct Walked {
    PostDocument document;
    // Leading lines only: the whole text gives the same document.
    bool settled = true;
    // Leading lines only: the line where the open tail starts (from 1), and
    // the nodes the walk counted before it.
    int tailLine = 0;
    int nodesBeforeTail = 0;
};

// Parses source and walks its tree; leading: source is the leading lines of
// a longer text.
Walked parseAndWalk(QByteArrayView source, bool autoLoad, bool exportWarning, const PostTexts& texts, bool leading) {
    // Declared first, so it outlives the parser and the tree. The tree is
    // never freed node by node: all of it is the arena's, which drops it at
    // once, and walking every node only to call a free that does nothing cost
    // as much as one of the parse's own passes.
    const ArenaScope arena;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(newParser(source));
    cmark_parser_feed(parser.get(), source.data(), size_t(source.size()));
    cmark_node* const root = cmark_parser_finish(parser.get());
    Walker walker(autoLoad, exportWarning, texts);
    int tailLine = 0;
    if (leading && root) {
        std::vector<cmark_node*> chain = openChain(root);
        if (!chain.empty()) tailLine = cmark_node_get_start_line(chain.back());
        walker.watch(std::move(chain));
    }
    if (root) {
        for (cmark_node* child = cmark_node_first_child(root); child; child = cmark_node_next(child)) {
            walker.visit(child, {}, 0, std::nullopt);
        }
    }
    const bool settled = !leading || walker.settled();
    const int nodesBeforeTail = walker.nodesBeforeTail();
    return Walked{walker.finish(), settled, tailLine, nodesBeforeTail};
}

QByteArray cutSource(const QString& text) {
    return QStringView(text).left(PostDocument::kMaxTextUnits).toUtf8();
}

// cmark-gfm keeps the table of the characters its inline pass stops at in one
// global that every parse changes: each sets its extensions' characters
// before its inline pass and clears them after (table rows do the same while
// the blocks are read). Two parses at once would lose each other's
// strikethrough or split text runs at another's characters, so parses take
// turns. The extensions' registry is filled once, under the same turn.
std::mutex& parseTurn() {
    static std::mutex turn;
    return turn;
}

void ensureExtensions() {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
}

// The document of the cut source, from leading lines where the node limit
// allows; the caller holds the parse turn.
PostDocument parseSource(const QByteArray& source, bool autoLoad, bool exportWarning, const PostTexts& texts) {
    ensureExtensions();
    // The walk shows at most kMaxNodes nodes, which a long text reaches early:
    // its later lines are parsed only when they could change what is shown.
    // A link reference or footnote definition ("]:") may serve any line
    // above it, so a text with one is always parsed whole.
    if (source.size() >= 2 * kFirstCutBytes && !source.contains("]:")) {
        qsizetype cut = kFirstCutBytes;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const qsizetype end = source.indexOf('\n', cut - 1);
            if (end < 0 || end + 1 >= source.size()) break;
            const QByteArrayView lines = QByteArrayView(source).first(end + 1);
            Walked leading = parseAndWalk(lines, autoLoad, exportWarning, texts, true);
            if (leading.settled) return std::move(leading.document);
            // A tail that began in the first half is a long block (a tight
            // list, one paragraph), which more lines would likely still end in.
            if (qsizetype(leading.tailLine) <= lines.count('\n') / 2) break;
            // Enough lines for the nodes still missing, at the density seen,
            // with a quarter to spare.
            const qsizetype counted = std::max(leading.nodesBeforeTail, PostDocument::kMaxNodes / 16);
            cut = lines.size() * PostDocument::kMaxNodes / counted * 5 / 4;
        }
    }
    return parseAndWalk(source, autoLoad, exportWarning, texts, false).document;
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

PostTexts PostTexts::current() {
    PostTexts texts;
    for (const QString& kind : actionKindNames()) {
        texts.actionLabels.insert(kind, l10n::tr(QStringLiteral("action_") + kind));
    }
    return texts;
}

PostDocument PostDocument::parse(const QString& text, bool autoLoad, bool exportWarning, const PostTexts& texts) {
    const QByteArray source = cutSource(text);
    const std::lock_guard turn(parseTurn());
    return parseSource(source, autoLoad, exportWarning, texts);
}

PostDocument PostDocument::parse(const QString& text, bool autoLoad, bool exportWarning) {
    return parse(text, autoLoad, exportWarning, PostTexts::current());
}

std::optional<PostDocument> PostDocument::parseIfIdle(const QString& text, bool autoLoad, bool exportWarning) {
    const PostTexts texts = PostTexts::current();
    const QByteArray source = cutSource(text);
    const std::unique_lock turn(parseTurn(), std::try_to_lock);
    if (!turn.owns_lock()) return std::nullopt;
    return parseSource(source, autoLoad, exportWarning, texts);
}

PostDocument PostDocument::parseWhole(const QString& text, bool autoLoad, bool exportWarning) {
    const PostTexts texts = PostTexts::current();
    const QByteArray source = cutSource(text);
    const std::lock_guard turn(parseTurn());
    ensureExtensions();
    return parseAndWalk(source, autoLoad, exportWarning, texts, false).document;
}

}  // namespace tarvo
