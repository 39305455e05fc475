#include "tarvo_messenger/posts/post_view.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_media_view.h"
#include "tests/support/fake_server.h"
#include "tests/tarvo_messenger/posts/picture_samples.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

QCoro::Task<QList<QHostAddress>> localhost(QString) {
    co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
}

QCoro::Task<void> record(QString link, QStringList* into) {
    into->append(link);
    co_return;
}

struct ViewFixture {
    BubbleContext context() {
        BubbleContext c;
        c.showNotice = [this](const QString& text) { notices.append(text); };
        c.onAction = [this](QString link) { return record(std::move(link), &actions); };
        c.onQuote = [this](qint64 sequence) { quotes.append(sequence); };
        c.mediaNetwork.resolve = localhost;
        c.mediaNetwork.addressAllowed = [](const QHostAddress&) { return true; };
        c.mediaNetwork.port = QUrl(server.origin()).port();
        return c;
    }
    static PostViewConfig config(const QString& text, bool markdown, std::optional<QString> suffix = {}) {
        PostViewConfig config;
        config.text = text;
        config.markdown = markdown;
        config.shareSuffix = std::move(suffix);
        return config;
    }
    // Placed as the timeline places its rows: at the list's width, as tall as it asks.
    PostView* placeInList(QWidget& list, const QString& text, bool markdown) {
        list.resize(400, 600);
        auto* view = new PostView(context(), config(text, markdown), &list);
        view->setGeometry(0, 0, 400, view->heightForWidth(400));
        return view;
    }
    std::unique_ptr<PostView> show(const QString& text, bool markdown, std::optional<QString> suffix = {}) {
        auto view = std::make_unique<PostView>(context(), config(text, markdown, std::move(suffix)));
        view->show();
        return view;
    }

    test::FakeTarvoServer server;
    QStringList notices;
    QStringList actions;
    QList<qint64> quotes;
};

TEST(PostViewTest, PlainTextsGetOneButtonPerActionLink) {
    ViewFixture f;
    const QString link = u"https://tarvohalden.app/action/contact?username=ada"_s;
    auto view = f.show(link + u" again "_s + link + u" and https://example.com/x"_s, false);
    const auto buttons = view->findChildren<QPushButton*>(u"actionButton"_s);
    ASSERT_EQ(buttons.size(), 1);
    buttons[0]->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.actions.isEmpty(); }, 1000));
    EXPECT_EQ(f.actions, QStringList{link});
    // A Markdown post has its action links inside the text, not as buttons below.
    EXPECT_TRUE(f.show(u"[go]("_s + link + u")"_s, true)->findChildren<QPushButton*>(u"actionButton"_s).isEmpty());
}

TEST(PostViewTest, CopyAndShare) {
    ViewFixture f;
    auto post = f.show(u"**Hello** [docs](https://example.com)"_s, true, u"https://share.example/x"_s);
    EXPECT_EQ(post->copyText(), u"Hello docs (https://example.com)"_s);
    EXPECT_EQ(post->shareText(), u"**Hello** [docs](https://example.com)\n\nhttps://share.example/x"_s);
    post->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), post->copyText());
    post->share();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), post->shareText());
    EXPECT_EQ(f.notices, (QStringList{l10n::tr("s174"), l10n::tr("share_message_copied")}));
    EXPECT_EQ(f.show(u"plain"_s, false, u""_s)->shareText(), u"plain"_s);
}

TEST(PostViewTest, AnchorsRunTheirControls) {
    ViewFixture f;
    auto view = f.show(u"[Ada](#tarvo-message-42) <b>not bold</b>"_s, true);
    const auto labels = view->findChildren<QLabel*>(u"postText"_s);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_TRUE(labels[0]->text().contains(u"&lt;b&gt;not bold&lt;/b&gt;"_s));
    Q_EMIT labels[0]->linkActivated(u"span:0"_s);
    EXPECT_EQ(f.quotes, QList<qint64>{42});
}

// The text without its white space: cuts fall on white space.
QString withoutSpaces(const QString& text) {
    QString kept;
    for (QChar c : text) {
        if (!c.isSpace()) kept += c;
    }
    return kept;
}

// Longer than a view parses at once, with controls, and an action link
// without text, whose button the parse labels in the current language.
QString longPost() {
    QString text;
    while (text.size() <= PostView::kWorkerParseUnits) {
        text +=
            u"**Bold** words, [a link](https://example.com/x) and "
            u"[](https://tarvohalden.app/action/contact?username=ada)\n\n"_s;
    }
    return text;
}

TEST(PostViewTest, ALongPostShowsItsStartUntilTheWorkerHasParsedIt) {
    ViewFixture f;
    const QString text = longPost();
    // Not shown yet: showing a window may run the event loop, where the document may already arrive.
    auto view = std::make_unique<PostView>(f.context(), ViewFixture::config(text, true));
    ASSERT_TRUE(view->isParsing());
    auto* placeholder = view->findChild<QLabel*>(u"postPlaceholder"_s);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), text.left(PostView::kPlaceholderUnits) + u"…"_s);
    EXPECT_TRUE(view->findChildren<QLabel*>(u"postText"_s).isEmpty());
    view->copy();  // before the document is there: copies it when it comes
    view->show();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isParsing(); }, 5000));
    EXPECT_EQ(view->findChild<QLabel*>(u"postPlaceholder"_s), nullptr);
    const PostDocument expected = PostDocument::parse(text, false, false);
    EXPECT_EQ(view->copyText(), expected.plainText);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.plainText);
    EXPECT_EQ(f.notices, QStringList{l10n::tr("s174")});

    const auto labels = view->findChildren<QLabel*>(u"postText"_s);
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(labels[0]->text().contains(l10n::tr("action_contact").toHtmlEscaped()));
    const auto action = std::find_if(expected.spans.begin(), expected.spans.end(),
                                     [](const PostSpan& span) { return span.kind == PostSpan::Kind::ActionButton; });
    ASSERT_NE(action, expected.spans.end());
    const QString target = u"span:"_s + QString::number(action - expected.spans.begin());
    EXPECT_TRUE(labels[0]->text().contains(u"\""_s + target + u"\""_s));
    Q_EMIT labels[0]->linkActivated(target);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.actions.isEmpty(); }, 1000));
    EXPECT_EQ(f.actions, QStringList{action->target});

    // A short post is built at once.
    auto shortPost = f.show(u"**short**"_s, true);
    EXPECT_FALSE(shortPost->isParsing());
    EXPECT_EQ(shortPost->findChildren<QLabel*>(u"postText"_s).size(), 1);
}

// A view can go while the worker parses its post: alone, or as a bubble
// replaces its body with another text (a processed version).
TEST(PostViewTest, AParseThatLandsAfterItsViewWentIsDropped) {
    ViewFixture f;
    const QString text = longPost();
    auto gone = std::make_unique<PostView>(f.context(), ViewFixture::config(text, true));
    ASSERT_TRUE(gone->isParsing());
    gone.reset();

    QWidget bubble;
    auto* body = new QVBoxLayout(&bubble);
    bubble.show();
    auto* first = new PostView(f.context(), ViewFixture::config(text, true), &bubble);
    body->addWidget(first);
    ASSERT_TRUE(first->isParsing());
    delete first;
    const QString other = u"# Another text\n\n"_s + text;
    auto* second = new PostView(f.context(), ViewFixture::config(other, true), &bubble);
    body->addWidget(second);
    // Posts are parsed in turn: the earlier ones have come back before this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second->isParsing(); }, 5000));
    EXPECT_EQ(second->copyText(), PostDocument::parse(other, false, false).plainText);
    EXPECT_EQ(bubble.findChildren<PostView*>().size(), 1);
    const auto labels = bubble.findChildren<QLabel*>(u"postText"_s);
    EXPECT_FALSE(labels.isEmpty());
    for (const QLabel* label : labels) EXPECT_TRUE(second->isAncestorOf(label));
}

// A long post's text goes into labels of a bounded size, which read as one
// text: nothing lost, doubled or reordered at the cuts, lines that follow
// each other without a gap, and the controls of every label work.
TEST(PostViewTest, ALongPostIsCutIntoLabelsThatReadAsOne) {
    ViewFixture f;
    QString text;
    for (int n = 1; text.size() <= 3 * PostView::kWorkerParseUnits; ++n) {
        text += u"Paragraph %1 with **bold** words and a [quote](#tarvo-message-%1).\n\n"_s.arg(n);
        // Now and then a paragraph longer than a label, and a word longer than a line.
        if (n % 20 == 0) text += u"long paragraph words "_s.repeated(80) + u"\n\n"_s;
        if (n % 30 == 0) text += QString(500, u'x') + u"\n\n"_s;
    }
    QWidget list;
    auto* view = f.placeInList(list, text, true);
    ASSERT_TRUE(view->isParsing());
    list.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isParsing(); }, 5000));
    view->setGeometry(0, 0, 400, view->heightForWidth(400));

    const PostDocument document = PostDocument::parse(text, false, false);
    const auto labels = view->findChildren<QLabel*>(u"postText"_s);
    ASSERT_GT(labels.size(), 3);
    QStringList shown;
    for (const QLabel* label : labels) {
        const QString plain = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        EXPECT_LE(plain.size(), PostView::kPieceUnits) << plain.left(40).toStdString();
        shown << plain;
    }
    // Cuts fall on white space (or break a word too long for any line).
    EXPECT_EQ(withoutSpaces(shown.join(QString())), withoutSpaces(document.plainText));

    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        EXPECT_EQ(labels[i]->width(), labels[0]->width());
        EXPECT_EQ(labels[i]->height(), labels[i]->heightForWidth(labels[i]->width())) << i;
        EXPECT_EQ(labels[i + 1]->y(), labels[i]->y() + labels[i]->height()) << i;
    }
    EXPECT_EQ(view->copyText(), document.plainText);

    // The last quote sits in a later label, which runs it as the first would.
    const auto quote = std::find_if(document.spans.rbegin(), document.spans.rend(),
                                    [](const PostSpan& span) { return span.kind == PostSpan::Kind::ReplyButton; });
    ASSERT_NE(quote, document.spans.rend());
    const QString target = u"span:"_s + QString::number(std::distance(quote, document.spans.rend()) - 1);
    const auto holder = std::find_if(labels.begin(), labels.end(), [&](const QLabel* label) {
        return label->text().contains(u"\""_s + target + u"\""_s);
    });
    ASSERT_NE(holder, labels.end());
    EXPECT_GT(holder - labels.begin(), 2);
    Q_EMIT(*holder)->linkActivated(target);
    EXPECT_EQ(f.quotes, QList<qint64>{quote->sequence});
}

// A long plain text is built as a long post is, behind its start, in labels
// of a bounded size that read as the text itself, markup and all; its action
// button stays below it, and copy needs no wait. A short one is one label.
TEST(PostViewTest, ALongPlainTextIsCutIntoLabelsAboveItsButtons) {
    ViewFixture f;
    const QString link = u"https://tarvohalden.app/action/contact?username=ada"_s;
    QString text = link + u"\n"_s;
    for (int n = 1; text.size() <= 3 * PostView::kWorkerParseUnits; ++n) {
        text += u"Line %1 keeps <b>tags</b> and **stars** as they are.\n"_s.arg(n);
        if (n % 40 == 0) text += QString(500, u'x') + u"\n"_s;
    }
    QWidget list;
    auto* view = f.placeInList(list, text, false);
    ASSERT_TRUE(view->isParsing());
    EXPECT_NE(view->findChild<QLabel*>(u"postPlaceholder"_s), nullptr);
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    list.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isParsing(); }, 5000));
    view->setGeometry(0, 0, 400, view->heightForWidth(400));
    view->layout()->activate();

    const auto labels = view->findChildren<QLabel*>(u"postText"_s);
    ASSERT_GT(labels.size(), 3);
    QString shown;
    for (const QLabel* label : labels) {
        const QString plain = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        EXPECT_LE(plain.size(), PostView::kPieceUnits);
        shown += plain;
    }
    EXPECT_EQ(withoutSpaces(shown), withoutSpaces(text));
    EXPECT_EQ(view->copyText(), text);

    const auto buttons = view->findChildren<QPushButton*>(u"actionButton"_s);
    ASSERT_EQ(buttons.size(), 1);
    const QWidget* last = labels.back();
    EXPECT_GE(buttons[0]->mapTo(view, QPoint()).y(), last->mapTo(view, QPoint(0, last->height())).y());

    auto shortText = f.show(u"short <i>plain</i>"_s, false);
    EXPECT_FALSE(shortText->isParsing());
    const auto one = shortText->findChildren<QLabel*>(u"postText"_s);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(one[0]->text()).toPlainText(), u"short <i>plain</i>"_s);
}

TEST(PostImageViewTest, LoadsOnTapAndShowsFailures) {
    ViewFixture f;
    const QByteArray picture = test::pictures::realPng(6, 4);
    f.server.route("GET", "/ok.png", [picture](const test::FakeRequest&) {
        return test::FakeResponse::raw(200, picture.toStdString(), "image/png");
    });
    f.server.route("GET", "/moved.png", [](const test::FakeRequest&) {
        return test::FakeResponse::redirect("https://media.example.com/ok.png");
    });
    PostImageView ok(f.context(), u"https://media.example.com/ok.png"_s, u"alt"_s, false, {});
    ok.show();
    QTest::qWait(20);
    EXPECT_TRUE(f.server.requests().empty());  // nothing without a tap
    auto* button = ok.findChild<QPushButton*>(u"loadPicture"_s);
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ok.hasPicture(); }, 5000));

    PostImageView moved(f.context(), u"https://media.example.com/moved.png"_s, u"alt"_s, true, {});
    moved.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !moved.error().isEmpty(); }, 5000));
    EXPECT_EQ(moved.error(), l10n::tr("s176"));
    EXPECT_FALSE(moved.hasPicture());

    PostImageView unsupported(f.context(), u"http://media.example.com/a.png"_s, u"alt"_s, true, {});
    EXPECT_EQ(unsupported.findChild<QPushButton*>(u"loadPicture"_s), nullptr);
}

TEST(PostImageViewTest, APictureThatPassesItsHeaderButCannotBeDecodedSaysSo) {
    ViewFixture f;
    // A PNG header of a sane size with no image data behind it.
    const QString source = u"data:image/png;base64,"_s + QString::fromLatin1(test::pictures::png(6, 4).toBase64());
    PostImageView view(f.context(), source, u"alt"_s, true, {});
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasPicture(); }, 5000));
    QLabel* failure = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            failure = view.findChild<QLabel*>(u"pictureError"_s);
            return failure && failure->isVisible();
        },
        5000));
    EXPECT_EQ(failure->text(), l10n::tr("s177"));
    EXPECT_TRUE(view.error().isEmpty());  // the fetch itself went well
}

}  // namespace
}  // namespace tarvo
