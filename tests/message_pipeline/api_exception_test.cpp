/*
 * Builds an ApiException from a status and a code, then reads back both and the text they form.
 */
#include <gtest/gtest.h>

#include "message_pipeline/errors.h"

namespace tarvo {
namespace {

TEST(ApiExceptionTest, TextNamesStatusAndCode) {
    const ApiException error(401, QStringLiteral("unauthorized"));
    EXPECT_STREQ(error.what(), "API 401: unauthorized");
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.error(), QStringLiteral("unauthorized"));
}

}  // namespace
}  // namespace tarvo
