#include "tarvo_messenger/l10n/application_fonts.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include "tarvo_messenger/l10n.h"

namespace tarvo {
namespace {

TEST(ApplicationFonts, HindiThemeFamilyRendersDevanagari) {
    registerApplicationFonts();
    QFont font(QString(l10n::kPackagedDevanagariFontFamily));
    // Resolves to a face that really holds Devanagari glyphs (U+0939 HA).
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Any);
    ASSERT_TRUE(raw.isValid());
    EXPECT_TRUE(raw.supportsCharacter(QChar(0x0939)));
    EXPECT_TRUE(QFontInfo(font).family().contains(QStringLiteral("Devanagari")));
}

}  // namespace
}  // namespace tarvo
