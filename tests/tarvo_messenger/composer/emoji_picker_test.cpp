/*
 * Pins the emoji table by count, order and code points, then checks that the picker shows one cell
 * per entry and reports the clicked one. Table and cells share the same index, so moving an entry
 * breaks both tests.
 */
#include "tarvo_messenger/emoji_picker.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(EmojiSet, TheTableAsListed) {
    const QStringList& set = emojiSet();
    ASSERT_EQ(set.size(), 464);
    // Equal sizes of list and set mean that no entry occurs twice.
    EXPECT_EQ(QSet<QString>(set.begin(), set.end()).size(), 464);
    int selectors = 0;
    QList<int> joined;
    for (int i = 0; i < set.size(); ++i) {
        if (set[i].endsWith(QChar(0xFE0F))) ++selectors;
        // Positions are kept counting from 1, so 187 here is set[186] below.
        if (set[i].contains(QChar(0x200D))) joined.append(i + 1);
    }
    EXPECT_EQ(selectors, 46);
    EXPECT_EQ(joined, (QList<int>{182, 183, 184, 187, 188}));
    // group boundaries: first face, last face, heart, first symbol, last circle
    EXPECT_EQ(set[0], u"\U0001F600"_s);
    EXPECT_EQ(set[94], u"\U0001F4A9"_s);
    EXPECT_EQ(set[119], u"\u2764\uFE0F"_s);
    EXPECT_EQ(set[186], u"\U0001F9D1\u200D\u2695\uFE0F"_s);
    EXPECT_EQ(set[426], u"\u2705"_s);
    EXPECT_EQ(set[463], u"\u26AA"_s);
}

TEST(EmojiPicker, ColumnsFitAndACellChooses) {
    MessageEmojiPicker picker;
    picker.show();
    struct Case {
        int width;
        int columns;
    };
    // The expected columns are the width divided by 56, rounded up: 560 gives 10, 561 gives 11 and
    // 100 gives 2.
    for (const Case c : {Case{560, 10}, Case{561, 11}, Case{100, 2}, Case{56, 1}}) {
        picker.resize(c.width, 400);
        EXPECT_EQ(picker.columns(), c.columns) << c.width;
    }
    QSignalSpy chosen(&picker, &MessageEmojiPicker::chosen);
    const auto cells = picker.findChildren<QToolButton*>(u"emojiCell"_s);
    ASSERT_EQ(cells.size(), 464);
    // Index 181 is position 182, the first joined emoji, so the signal must carry the full
    // sequence and not just its first code point.
    QTest::mouseClick(cells[181], Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toString(), u"\U0001F9D1\u200D\U0001F4BB"_s);
}

}  // namespace
}  // namespace tarvo::test
