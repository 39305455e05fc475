/*
 * Checks how query values are percent-encoded and how a path and its items are joined into one
 * request path. A space becomes + as in HTML forms, so a literal + has to become %2B to stay
 * distinct.
 */
#include "message_pipeline/encoding/api_query.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(ApiQueryTest, EncodesEveryValueAsAFormComponent) {
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {u"a b"_s, u"a+b"_s},
        {u"Az09-._~"_s, u"Az09-._~"_s},
        {u"a+b"_s, u"a%2Bb"_s},
        {u"&=?#/%"_s, u"%26%3D%3F%23%2F%25"_s},
        {u"\u00e9\U0001F600"_s, u"%C3%A9%F0%9F%98%80"_s},
        {u""_s, u""_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeQueryComponent(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(ApiQueryTest, JoinsItemsInOrder) {
    EXPECT_EQ(apiPathWithQuery(u"/api/v1/messages"_s, {}), u"/api/v1/messages"_s);
    // The & and = inside the first value must be encoded, or they would read as a second limit
    // item.
    EXPECT_EQ(apiPathWithQuery(u"/api/v1/messages"_s, {{u"after"_s, u"c&limit=1"_s}, {u"limit"_s, u"100"_s}}),
              u"/api/v1/messages?after=c%26limit%3D1&limit=100"_s);
}

}  // namespace
}  // namespace tarvo
