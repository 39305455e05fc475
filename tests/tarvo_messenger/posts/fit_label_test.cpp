#include "tarvo_messenger/posts/fit_label.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QLabel>

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// A label set up as the post view sets up its text labels.
template <typename Label>
void setUp(Label& label, const QString& html) {
    label.setWordWrap(true);
    label.setTextFormat(Qt::RichText);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    label.setText(html);
}

QString wrapped(const QString& body) {
    return u"<div style=\"font-size:16px; line-height:25px\">"_s + body + u"</div>"_s;
}

// The label keeps its heights by width; every answer must still be QLabel's
// own for the text, font and width it has now.
TEST(FitLabelTest, HeightsAreQLabelsForTheCurrentTextFontAndWidth) {
    const QString words = u"a few words that wrap "_s.repeated(12);
    struct Case {
        const char* name;
        QString html;
    };
    const std::vector<Case> cases = {
        {"one word", wrapped(u"word"_s)},
        {"a paragraph", wrapped(words)},
        {"line breaks and blank lines", wrapped(u"one<br>two<br><br>four<br>"_s)},
        {"styles and anchors",
         wrapped(u"<b>bold</b> <i>it</i> <code>code</code> <a href=\"span:1\">a link</a> "_s + words)},
        {"a word wider than the label", wrapped(QString(300, u'w'))},
    };
    const std::vector<int> widths = {0, 40, 120, 300, 120, 2000, 40};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitLabel fit;
        QLabel plain;
        setUp(fit, c.html);
        setUp(plain, c.html);
        for (int width : widths) {
            EXPECT_EQ(fit.heightForWidth(width), plain.heightForWidth(width)) << "at width " << width;
        }
        EXPECT_EQ(fit.sizeHint().height(), plain.heightForWidth(fit.sizeHint().width()));

        // Another text, then a larger font: the kept heights go with them.
        setUp(fit, c.html + c.html);
        setUp(plain, c.html + c.html);
        for (int width : widths) EXPECT_EQ(fit.heightForWidth(width), plain.heightForWidth(width));
        QFont larger = fit.font();
        larger.setPointSize(larger.pointSize() * 2);
        fit.setFont(larger);
        plain.setFont(larger);
        for (int width : widths) EXPECT_EQ(fit.heightForWidth(width), plain.heightForWidth(width));
    }
}

// The width a text asks for: one line up to the widest hard line, at least
// its widest word; wrapping below that.
TEST(FitLabelTest, AsksForItsLongestLineAndAtLeastItsWidestWord) {
    FitLabel label;
    setUp(label, wrapped(u"short<br>a somewhat longer line<br>mid"_s));
    const QSize hint = label.sizeHint();
    EXPECT_EQ(hint.height(), label.heightForWidth(hint.width()));
    EXPECT_NEAR(hint.height(), 3 * 25, 3);  // three lines, none wrapped
    // A few pixels less, and the longest line wraps.
    EXPECT_GT(label.heightForWidth(hint.width() - 3), hint.height());

    const QSize minimum = label.minimumSizeHint();
    QLabel widest;
    setUp(widest, wrapped(u"somewhat"_s));
    QLabel twoWords;
    setUp(twoWords, wrapped(u"a somewhat"_s));
    EXPECT_GE(minimum.width(), widest.sizeHint().width());
    EXPECT_LT(minimum.width(), twoWords.sizeHint().width());
    EXPECT_EQ(minimum.height(), hint.height());

    // A word wider than a column runs past the label's edge rather than
    // widen the column's minimum, which would squeeze the labels below it.
    FitLabel longWord;
    setUp(longWord, wrapped(u"a "_s + QString(200, u'w')));
    EXPECT_LT(longWord.minimumSizeHint().width(), 200);
    EXPECT_GT(longWord.sizeHint().width(), 1000);
}

}  // namespace
}  // namespace tarvo
