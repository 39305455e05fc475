/*
 * Checks how PostDocument turns Markdown into a flat list of spans, text runs and controls,
 * together with a plain text of the same content. The first tests fix what each construct becomes
 * and where the limits on images, depth, nodes and length cut in. The later ones compare parses
 * with each other: after a large parse, on several threads, with extensions left out, and against
 * parseWhole, which is the reference for the shortcut that parse() takes on long texts. Randomised
 * tests use fixed seeds, so a failure can be repeated.
 */
#include "tarvo_messenger/posts/post_document.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <atomic>
#include <thread>

#include "tarvo_messenger/actions/action_link.h"
#include "tarvo_messenger/l10n.h"
#include "tests/support/qt_printers.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;
using Kind = PostSpan::Kind;

// The common case with both flags off; tests that depend on a flag call PostDocument::parse
// themselves.
PostDocument parse(const QString& text) {
    return PostDocument::parse(text, false, false);
}

// The pointers lead into doc.spans, so the document must outlive the result and stay unchanged.
std::vector<const PostSpan*> controls(const PostDocument& doc) {
    std::vector<const PostSpan*> found;
    for (const PostSpan& span : doc.spans) {
        if (span.kind != Kind::Text) found.push_back(&span);
    }
    return found;
}

// The text runs joined: what a reader sees besides the controls.
QString runs(const PostDocument& doc) {
    QString text;
    for (const PostSpan& span : doc.spans) {
        if (span.kind == Kind::Text) text += span.text;
    }
    return text;
}

// A Markdown text that yields exactly one control. The label is compared with the span's text,
// plainText with that of the whole document.
struct ControlCase {
    const char* name;
    QString markdown;
    Kind kind;
    QString label;
    QString target;
    QString plainText;
};

TEST(PostDocument, LinksBecomeTheirControls) {
    // The upper-case extension must still be recognised as a video.
    const QString video = u"https://media.example.com/clip.MP4"_s;
    const std::vector<ControlCase> cases = {
        {"reply anchor", u"[Ada said](#tarvo-message-42)"_s, Kind::ReplyButton, u"Ada said"_s, {}, u"Ada said"_s},
        {"link text equals address", u"<https://example.com/a>"_s, Kind::LinkButton, u"https://example.com/a"_s,
         u"https://example.com/a"_s, u"https://example.com/a"_s},
        {"link with its own text", u"[docs](https://example.com/a)"_s, Kind::LinkButton,
         u"docs (https://example.com/a)"_s, u"https://example.com/a"_s, u"docs (https://example.com/a)"_s},
        {"bare web address", u"see www.example.com"_s, Kind::LinkButton, u"www.example.com (http://www.example.com)"_s,
         u"http://www.example.com"_s, u"see www.example.com (http://www.example.com)"_s},
        {"action link", u"[join](https://tarvohalden.app/action/contact?username=ada)"_s, Kind::ActionButton, u"join"_s,
         u"https://tarvohalden.app/action/contact?username=ada"_s,
         u"join (https://tarvohalden.app/action/contact?username=ada)"_s},
        {"action link without text", u"[](https://tarvohalden.app/action/contact?username=ada)"_s, Kind::ActionButton,
         l10n::tr("action_contact"), u"https://tarvohalden.app/action/contact?username=ada"_s,
         u"(https://tarvohalden.app/action/contact?username=ada)"_s},
        {"action link with an encoded space",
         u"[add](https://tarvohalden.app/action/contact?username=ada&name=Ada%20L)"_s, Kind::ActionButton, u"add"_s,
         u"https://tarvohalden.app/action/contact?username=ada&name=Ada%20L"_s,
         u"add (https://tarvohalden.app/action/contact?username=ada&name=Ada%20L)"_s},
        {"video link", u"[clip](" + video + u")", Kind::Video, u"clip"_s, video, u"clip (" + video + u")"},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PostDocument doc = parse(c.markdown);
        const auto found = controls(doc);
        // Ends the test on a wrong count, because found[0] is read below.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]->kind, c.kind);
        EXPECT_EQ(found[0]->text, c.label);
        // A reply button is followed by its sequence number, which is checked after the loop, so
        // its target is not compared.
        if (c.kind != Kind::ReplyButton) {
            EXPECT_EQ(found[0]->target, c.target);
        }
        // What an action button hands on is a link the chat screen can parse again.
        if (c.kind == Kind::ActionButton) {
            EXPECT_TRUE(ActionLink::parse(found[0]->target).has_value());
        }
        EXPECT_EQ(doc.plainText, c.plainText);
    }
    // The parsed document is a temporary that lives until the end of the full expression, so the
    // pointer must be used within this statement and not stored.
    EXPECT_EQ(controls(parse(u"[q](#tarvo-message-42)"_s))[0]->sequence, 42);
    EXPECT_FALSE(controls(parse(u"[clip](" + video + u")"))[0]->autoLoad);
}

// An address of another scheme, a relative path, an anchor with a leading zero and an address with
// a space make no button. The missing bracket shows that the address is not added to the text
// either.
TEST(PostDocument, LinksThatAreNoControlsShowTheirTextOnly) {
    for (const QString& markdown : {u"[mail](mailto:ada@example.com)"_s, u"[rel](/somewhere)"_s,
                                    u"[anchor](#tarvo-message-042)"_s, u"[sp](<https://exa mple.com>)"_s}) {
        SCOPED_TRACE(markdown.toStdString());
        const PostDocument doc = parse(markdown);
        EXPECT_TRUE(controls(doc).empty());
        EXPECT_FALSE(runs(doc).contains(u'('));
    }
}

TEST(PostDocument, ImagesInsideLinks) {
    // An image linked to a video gives one video control with the image as its poster, not two
    // controls.
    const PostDocument poster = parse(u"[![cover](https://img.example.com/c.png)](https://v.example.com/v.mp4)"_s);
    auto found = controls(poster);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->kind, Kind::Video);
    EXPECT_EQ(found[0]->poster, u"https://img.example.com/c.png"_s);
    EXPECT_EQ(found[0]->target, u"https://v.example.com/v.mp4"_s);
    // The address is in a text run rather than in the label, so a reader still sees where the
    // video comes from.
    EXPECT_TRUE(runs(poster).contains(u"\n (https://v.example.com/v.mp4)"_s));

    // When the link leads to an ordinary page the image stays the control, and the page's address
    // follows as text.
    const PostDocument picture = parse(u"[![cover](https://img.example.com/c.png)](https://example.com/page)"_s);
    found = controls(picture);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->kind, Kind::Image);
    EXPECT_EQ(found[0]->text, u"cover"_s);
    EXPECT_EQ(picture.plainText, u"[cover]\n (https://example.com/page)"_s);
}

TEST(PostDocument, StylesFollowTheElements) {
    struct Case {
        QString markdown;
        QString word;
        SpanStyle style;
    };
    // Headings show as bold and quotes as italic. A fenced block keeps its final line break, hence
    // "w\n" as the word to look for.
    const std::vector<Case> cases = {
        {u"**w**"_s, u"w"_s, {.bold = true}},
        {u"# w"_s, u"w"_s, {.bold = true}},
        {u"*w*"_s, u"w"_s, {.italic = true}},
        {u"> w"_s, u"w"_s, {.italic = true}},
        {u"~~w~~"_s, u"w"_s, {.lineThrough = true}},
        {u"`w`"_s, u"w"_s, {.monospace = true}},
        {u"```\nw\n```"_s, u"w\n"_s, {.monospace = true}},
        {u"***w***"_s, u"w"_s, {.bold = true, .italic = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown.toStdString());
        const PostDocument doc = parse(c.markdown);
        const auto it =
            std::find_if(doc.spans.begin(), doc.spans.end(), [&](const PostSpan& s) { return s.text == c.word; });
        // Must stop the test here, since the end iterator cannot be dereferenced below.
        ASSERT_NE(it, doc.spans.end());
        EXPECT_EQ(it->style, c.style);
    }
}

TEST(PostDocument, BlocksListsAndTasks) {
    EXPECT_EQ(parse(u"one\n\ntwo"_s).plainText, u"one\n\ntwo"_s);
    // Numbered items get the same bullet as the others, and items are parted by a blank line even
    // in a tight list.
    EXPECT_EQ(parse(u"1. a\n2. b"_s).plainText, u"• a\n\n• b"_s);
    EXPECT_EQ(parse(u"- [x] done\n- [ ] open"_s).plainText, u"• done\n\n• open"_s);
    EXPECT_EQ(parse(u"line one  \nline two"_s).plainText, u"line one\nline two"_s);
    // Cells run together without a separator, while each row stands as a block of its own.
    EXPECT_EQ(parse(u"| a | b |\n|---|---|\n| 1 | 2 |"_s).plainText, u"ab\n\n12"_s);
    const PostDocument empty = parse(QString());
    EXPECT_TRUE(empty.spans.empty());
    EXPECT_TRUE(empty.plainText.isEmpty());
}

TEST(PostDocument, HtmlStaysLiteralText) {
    for (const QString& markdown :
         {u"<script>alert(1)</script>"_s, u"hi <b>there</b> <img src=x onerror=y>"_s, u"<div>\nblock\n</div>"_s}) {
        SCOPED_TRACE(markdown.toStdString());
        const PostDocument doc = parse(markdown);
        EXPECT_TRUE(controls(doc).empty());
        for (const QString& tag : {u"<script>"_s, u"<b>"_s, u"<div>"_s}) {
            if (markdown.contains(tag)) {
                EXPECT_TRUE(doc.plainText.contains(tag));
            }
        }
        // No bold span may appear even for "<b>there</b>": the tags are shown and have no effect
        // on style.
        for (const PostSpan& span : doc.spans) EXPECT_FALSE(span.style.bold);
    }
}

// The ninth image leaves neither a control nor a "[p9]" in the plain text.
TEST(PostDocument, ImagesStopAtEight) {
    QString markdown;
    for (int n = 1; n <= 9; ++n) markdown += u"![p%1](https://img.example.com/%1.png) "_s.arg(n);
    const PostDocument doc = PostDocument::parse(markdown, true, false);
    const auto found = controls(doc);
    ASSERT_EQ(found.size(), 8u);
    // The first flag, on in this test, reaches the last allowed image too.
    EXPECT_TRUE(found[7]->autoLoad);
    EXPECT_TRUE(doc.plainText.contains(u"[p8]"_s));
    EXPECT_FALSE(doc.plainText.contains(u"[p9]"_s));
    // An image without alternative text keeps an empty label and gets no substitute.
    EXPECT_EQ(controls(parse(u"![](https://img.example.com/a.png)"_s))[0]->text, QString());
}

TEST(PostDocument, DepthBound) {
    // Each quote level is one element: a paragraph at depth n holds text at n + 1.
    const auto nested = [](int levels) -> QString { return QString(levels, u'>') + u" deep"_s; };
    EXPECT_TRUE(parse(nested(31)).plainText.contains(u"deep"_s));   // text at depth 32
    EXPECT_FALSE(parse(nested(32)).plainText.contains(u"deep"_s));  // text at depth 33
}

TEST(PostDocument, NodeBound) {
    // Each paragraph is two nodes: the element and its text.
    QStringList paragraphs;
    // 1000 paragraphs make 2000 nodes, the most that are shown, so the one after them must be
    // gone.
    for (int n = 1; n <= 1001; ++n) paragraphs.append(u"p%1"_s.arg(n));
    const PostDocument doc = parse(paragraphs.join(u"\n\n"_s));
    EXPECT_TRUE(doc.plainText.endsWith(u"p1000"_s));
    EXPECT_FALSE(doc.plainText.contains(u"p1001"_s));
}

TEST(PostDocument, TextIsCutAt65536Units) {
    // The "b" fills the last permitted unit and "cdef" falls beyond it, so the result ends in
    // "ab".
    const QString text = QString(PostDocument::kMaxTextUnits - 1, u'a') + u"bcdef"_s;
    const PostDocument doc = parse(text);
    EXPECT_EQ(doc.plainText.size(), PostDocument::kMaxTextUnits);
    EXPECT_TRUE(doc.plainText.endsWith(u"ab"_s));
}

// Parses share one arena per thread: a large parse must leave nothing behind
// that a later one could read (cmark relies on zeroed allocations).
TEST(PostDocument, ALaterParseIsNotAffectedByAnEarlierLargeOne) {
    // Mixes a heading, a table, a task, styles, code, an image and an autolink, so that leftovers
    // in many kinds of node would show.
    const QString post =
        u"# Notes\n\n| a | b |\n|---|---|\n| *x* | [y](https://example.com/y) |\n\n"
        u"- [ ] task\n- ~~gone~~ `code`\n\n![pic](https://img.example.com/p.png) www.example.org"_s;
    // Flattens a document to strings, so a mismatch prints readable values instead of only
    // reporting that two documents differ.
    const auto describe = [](const PostDocument& doc) {
        QStringList parts{doc.plainText};
        for (const PostSpan& span : doc.spans) {
            parts << u"%1|%2|%3|%4%5%6%7"_s.arg(int(span.kind))
                         .arg(span.text, span.target)
                         .arg(int(span.style.bold))
                         .arg(int(span.style.italic))
                         .arg(int(span.style.lineThrough))
                         .arg(int(span.style.monospace));
        }
        return parts;
    };
    // Taken before the large parses below, as the state they are compared with.
    const QStringList fresh = describe(parse(post));
    QString table;
    while (table.size() < PostDocument::kMaxTextUnits) table += u"|a|b|\n|-|-|\n"_s;
    const QString emphasis = QString(32768, u'*') + QString(32768, u'_');
    for (const QString& large : {emphasis, table, QString(65536, u'[')}) {
        // The result is dropped on purpose; what matters is the memory this parse used on the same
        // thread.
        parse(large);
        EXPECT_EQ(describe(parse(post)), fresh);
    }
}

// Their speed is bench/post_parse's to measure; here they must come back whole and no longer than they went in.
TEST(PostDocument, AdversarialPostsParse) {
    const QString nesting = QString(65536, u'>');
    QString links;
    while (links.size() < 65536) links += u"[x](https://example.com/) "_s;
    QString emphasis = QString(32768, u'*') + QString(32768, u'_');
    for (const QString& text : {nesting, links, emphasis}) {
        const PostDocument doc = parse(text);
        EXPECT_LE(doc.plainText.size(), text.size());
    }
}

// The Markdown parser shares one table of special characters between all its
// parses, which each change while they run: parses on several threads at once
// must still show what each shows alone (strikethrough kept, text runs not
// split at another parse's extension characters), also with autolinks asked
// of some parses and not of others.
TEST(PostDocument, ParsesOnSeveralThreadsShowWhatEachShowsAlone) {
    const QString posts[] = {
        u"~~gone~~ plain words: with colons and w letters\n\n| a | ~~b~~ |\n|---|---|\n| w:x | y |\n"_s,
        u"see www.example.com and https://example.org/x ~~struck~~ words\n"_s,
        u"- [ ] task ~~done~~\n- wide: words ~x~\n"_s,
    };
    // Read once and handed to each parse, so the threads and the reference parses work from the
    // same texts.
    const PostTexts texts = PostTexts::current();
    // These must be finished before the first thread starts, or they would not be parses that ran
    // alone.
    std::vector<PostDocument> alone;
    for (const QString& post : posts) alone.push_back(PostDocument::parse(post, false, false, texts));
    std::atomic<int> differing = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                // The offset t starts neighbouring threads on different posts: threads 0, 1 and 2
                // begin with posts 0, 1 and 2, and thread 3 with post 0 again.
                const std::size_t which = std::size_t(round + t) % std::size(posts);
                // Differences are only counted here and judged once after the join, instead of
                // printing a document for each failed round.
                if (!(PostDocument::parse(posts[which], false, false, texts) == alone[which])) ++differing;
            }
        });
    }
    // Joining comes before the count is read and before the locals that the threads refer to go
    // away; destroying a thread that is still joinable would end the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differing, 0);
}

// parse() stops at leading lines when the whole text shows the same: it must
// be indistinguishable from parsing the whole text.
void expectSameAsWhole(const QString& text, const char* name) {
    // Both calls take the same flags, so the shortcut is the one difference. The text and the span
    // count are compared first because they explain a failure better than the final equality.
    const PostDocument fast = PostDocument::parse(text, true, true);
    const PostDocument whole = PostDocument::parseWhole(text, true, true);
    EXPECT_EQ(fast.plainText, whole.plainText) << name;
    EXPECT_EQ(fast.spans.size(), whole.spans.size()) << name;
    EXPECT_TRUE(fast == whole) << name;
}

// Constructs that lines after a cut change, placed across the first cut
// (about 8 KiB in) at every line of a sweep, after filler that alone stays
// under the node limit or passes it.
TEST(PostDocument, ParsingLeadingLinesShowsWhatTheWholeTextShows) {
    struct Case {
        const char* name;
        QString filler;  // repeated before the construct
        QString construct;
        QString after;  // repeated after it
    };
    const QString table = u"| a | b |\n|---|---|\n"_s;
    const Case cases[] = {
        {"rows of one long table", u"| x | *y* |\n"_s, u"| z | w |\n"_s, u"| x | y |\n"_s},
        {"a tight list a blank line makes loose", u"- item\n"_s, u"- last\n\n- after the blank\n"_s, u"- more\n"_s},
        {"a loose list", u"- item\n\n"_s, u"- last\n"_s, u"- more\n\n"_s},
        {"a paragraph that becomes a table", u"para\n\n"_s, u"| h | i |\n|---|---|\n| 1 | 2 |\n"_s, u"x\n\n"_s},
        {"a setext heading", u"line\n\n"_s, u"Heading\n===\n"_s, u"text\n\n"_s},
        {"a fence across the cut", u"p *q*\n\n"_s, u"```\ncode\nmore code\n```\n"_s, u"p\n\n"_s},
        {"an open fence", u"p\n\n"_s, u"```\nnever closed\n"_s, u"x\n"_s},
        {"an html block", u"p\n\n"_s, u"<div>\nhtml\n\n"_s, u"p\n\n"_s},
        {"quotes and lazy lines", u"> quoted\n"_s, u"> last\nlazy\n"_s, u">> deeper\n"_s},
        {"a reference defined at the end", u"[see][ref] and [x][ref]\n\n"_s, u"text\n"_s,
         u"[ref]: https://example.com/ref\n"_s},
        {"a footnote defined at the end", u"note[^1]\n\n"_s, u"text\n"_s, u"[^1]: the note\n"_s},
        {"tables in quotes", u"> "_s + table, u"> | c | d |\n"_s, u"> | e | f |\n"_s},
        {"long paragraph lines", u"word word word\n"_s, u"end\n"_s, u"word\n"_s},
    };
    for (const Case& c : cases) {
        // Starts the construct at 7800, 7950, 8100, 8250 and 8400 units, plus the rest of the last
        // filler line, so that it falls before, on and after a cut near 8192.
        for (int lead = 7800; lead <= 8400; lead += 150) {
            QString text;
            while (text.size() < lead) text += c.filler;
            text += c.construct;
            while (text.size() < 40000) text += c.after;
            expectSameAsWhole(text, c.name);
        }
    }
}

// Blocks that begin before the cut and are settled only by lines after it,
// and definitions far below what they serve: each changes what the first
// shown nodes are.
TEST(PostDocument, BlocksAndDefinitionsAfterTheCutChangeWhatLeadingLinesShow) {
    // Adds whole lines until the size is reached, so the result may run slightly over but never
    // ends inside a line.
    const auto repeated = [](const QString& line, int bytes) {
        QString text;
        while (text.size() < bytes) text += line;
        return text;
    };
    // The definition stands about 50,000 units in, so the leading lines alone would show
    // "[see][ref]" as plain text.
    const QString refs = repeated(u"[see][ref] and [x][ref]\n\n"_s, 50000) + u"[ref]: https://example.com/ref\n"_s;
    const QString footnotes = repeated(u"note[^1]\n\n"_s, 50000) + u"[^1]: the note\n"_s;
    // 12,000 units lie between an opening and what settles it, so the opening falls before the
    // first cut and its close after it.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"emphasis closed after the cut", u"*"_s + repeated(u"word\n"_s, 12000) + u"end*\n"_s},
        {"a code span closed after the cut", u"`"_s + repeated(u"word\n"_s, 12000) + u"end`\n"_s},
        {"a long paragraph underlined after the cut", repeated(u"heading words\n"_s, 12000) + u"===\n"_s},
        {"a long paragraph that becomes a table", repeated(u"| a | b |\n"_s, 12000) + u"|---|---|\n"_s},
        {"references defined at the end", refs},
        {"a footnote defined at the end", footnotes},
    };
    for (const auto& c : cases) expectSameAsWhole(c.text, c.name);
    // The definitions matter: the links are buttons.
    const PostDocument linked = PostDocument::parse(refs, true, true);
    // Without this the comparison above would also hold if both parses lost the links in the same
    // way.
    EXPECT_TRUE(std::any_of(linked.spans.begin(), linked.spans.end(),
                            [](const PostSpan& span) { return span.kind == Kind::LinkButton; }));
}

// Footnotes and extended autolinks are left out of the parse of a text with
// nothing they could make. A last paragraph that has what turns them on
// ("@", "://", "www.", "[^") but makes nothing must leave the rest as it was.
TEST(PostDocument, LeavingOutFootnotesAndAutolinksChangesNothing) {
    // There is no fence among the pieces, because one left open would take in the paragraph added
    // at the end and change the last span.
    const QString pieces[] = {
        u"# Heading\n"_s,
        u"Some *em* and **strong** and `code` text\n"_s,
        u"\n"_s,
        u"- item\n"_s,
        u"  - nested\n"_s,
        u"1. first\n"_s,
        u"- [x] task\n"_s,
        u"> quote\n"_s,
        u">> deeper\n"_s,
        u"| a | b |\n"_s,
        u"|---|---|\n"_s,
        u"===\n"_s,
        u"---\n"_s,
        u"lazy line with w and : in it\n"_s,
        u"[text](/relative)\n"_s,
        u"~~gone~~ <b>html</b> [^ x]\n"_s,
    };
    // The blank line in front closes whatever paragraph the random text ends with, so the trigger
    // cannot join it.
    const QString trigger = u"\n\nx @ :// www. [^\n"_s;
    QRandomGenerator random(7);
    for (int post = 0; post < 80; ++post) {
        QString text;
        // Gives target lengths from 200 to 3199 units, well below the first cut, so only the
        // extensions differ between the two parses.
        const int size = 200 + int(random.bounded(3000));
        while (text.size() < size) text += pieces[random.bounded(int(std::size(pieces)))];
        text.replace(u"[^ x]"_s, u"[ x]"_s);  // nothing of a footnote
        const PostDocument plain = parse(text);
        const PostDocument triggered = parse(text + trigger);
        // Guards the copy below, which would run past the end if the second parse had fewer spans.
        ASSERT_GE(triggered.spans.size(), plain.spans.size());
        const std::vector<PostSpan> leading(triggered.spans.begin(),
                                            triggered.spans.begin() + qsizetype(plain.spans.size()));
        // Spans must match one by one, so a text run that is merely split at another place counts
        // as a difference.
        EXPECT_TRUE(leading == plain.spans) << text.toStdString();
        EXPECT_TRUE(triggered.plainText.startsWith(plain.plainText)) << text.toStdString();
    }
}

// Random posts of random blocks, from below the first cut (about 8 KiB) to
// far beyond the second, which depends on what the first one counted.
TEST(PostDocument, RandomLongPostsShowWhatTheWholeTextShows) {
    // Fences and "<div>" are included here: left open by chance, they change the meaning of the
    // lines that follow, also across a cut.
    const QString pieces[] = {
        u"# Heading\n"_s,
        u"Some *em* and **strong** and `code` text\n"_s,
        u"\n"_s,
        u"- item\n"_s,
        u"  - nested\n"_s,
        u"1. first\n"_s,
        u"- [ ] task\n"_s,
        u"> quote\n"_s,
        u">> deeper\n"_s,
        u"> - quoted item\n"_s,
        u"| a | b |\n"_s,
        u"|---|---|\n"_s,
        u"```\n"_s,
        u"<div>\n"_s,
        u"===\n"_s,
        u"---\n"_s,
        u"***\n"_s,
        u"lazy line\n"_s,
        u"[link](https://example.com/x) and www.example.org\n"_s,
        u"![img](https://example.com/a.png)\n"_s,
        u"    indented code\n"_s,
        u"~~gone~~ <b>html</b>\n"_s,
    };
    QRandomGenerator random(20240501);  // fixed: the same posts every run
    for (int post = 0; post < 120; ++post) {
        // Targets run from 6000 to 45,999 units, so some posts are too short for a cut and others
        // pass well beyond the first.
        const int size = 6000 + int(random.bounded(40000));
        QString text;
        while (text.size() < size) text += pieces[random.bounded(int(std::size(pieces)))];
        expectSameAsWhole(text, "random post");
    }
}

}  // namespace
}  // namespace tarvo
