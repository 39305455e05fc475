/*
 * Runs three desktop rule functions against tables of inputs and expected answers: which links
 * become an action URL, which file names may be opened and which key presses send a message. The
 * rows share no state, so they can be added or reordered freely, and a failing row prints its own
 * input.
 */
#include "tarvo_desktop/platform_rules.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(DesktopActionTest, AcceptsAndRewritesLinks) {
    struct Case {
        QString link;
        std::optional<QString> expected;
    };
    // An accepted link comes back as an https URL: the custom scheme is swapped for the
    // tarvohalden.app host, while an https link to another host and port is returned unchanged.
    // User info, an empty fragment or a port after the custom scheme's "action" gives nullopt.
    const Case cases[] = {
        {u"tarvo-halden://action/contact?username=ada&name=Ada+L"_s,
         u"https://tarvohalden.app/action/contact?username=ada&name=Ada+L"_s},
        {u"tarvo-halden://action/location"_s, u"https://tarvohalden.app/action/location"_s},
        {u"https://tarvohalden.app/action/contact?username=ada"_s,
         u"https://tarvohalden.app/action/contact?username=ada"_s},
        {u"https://chat.example:8443/action/camera"_s, u"https://chat.example:8443/action/camera"_s},
        // the rewritten link still has to pass the action-link grammar
        {u"tarvo-halden://action/contact?colour=red"_s, std::nullopt},
        {u"tarvo-halden://action/unknown"_s, std::nullopt},
        {u"tarvo-halden://elsewhere/contact"_s, std::nullopt},
        {u"tarvo-halden://action:8080/contact"_s, std::nullopt},
        {u"tarvo-halden://action/contact#"_s, std::nullopt},
        {u"https://tarvohalden.app/action/contact#"_s, std::nullopt},
        {u"tarvo-halden://ada@action/contact"_s, std::nullopt},
        {u"https://ada:pw@tarvohalden.app/action/contact"_s, std::nullopt},
        {u"not a link"_s, std::nullopt},
        {u"--flag"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopAction(c.link), c.expected) << c.link.toStdString();
    }
}

TEST(DesktopActionTest, RefusesLinksOverTheLengthLimitBeforeParsing) {
    const QString prefix = u"https://tarvohalden.app/action/bot?url=https://hook.example/"_s;
    // The prefix has 60 characters, so 4036 letters bring the link to exactly 4096, the longest
    // accepted; one more is refused. Padding a query value leaves length as the sole difference.
    const QString exact = prefix + QString(4096 - prefix.size(), u'a');
    EXPECT_TRUE(desktopAction(exact).has_value());
    EXPECT_FALSE(desktopAction(exact + u'a').has_value());
}

TEST(DesktopOpenableTest, ByLowerCaseExtension) {
    struct Case {
        QString name;
        bool openable;
    };
    // The text after the last dot decides, whatever its case. A name with no dot is judged whole,
    // so "pdf" passes and "README" does not; an empty ending is refused.
    const Case cases[] = {
        {u"Report.PDF"_s, true},      {u"photo.jpeg"_s, true}, {u"talk.opus"_s, true}, {u"sheet.ods"_s, true},
        {u"archive.tar.gz"_s, false}, {u"setup.exe"_s, false}, {u"pdf"_s, true},       {u"README"_s, false},
        {u"trailing."_s, false},      {u".png"_s, true},
    };
    for (const Case& c : cases) EXPECT_EQ(desktopOpenable(c.name), c.openable) << c.name.toStdString();
}

TEST(DesktopSendKeyTest, OnlyPlainEnterOutsideComposition) {
    struct Case {
        int key;
        ComposingRange composing;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    };
    // Composition blocks sending when its range is non-empty and starts at zero or later: {2, 5}
    // blocks, {3, 3} and {-1, 4} do not. KeypadModifier alone is accepted because keypad Enter
    // carries it, but Alt beside it still blocks.
    const Case cases[] = {
        {Qt::Key_Return, {-1, -1}, Qt::NoModifier, true},
        {Qt::Key_Enter, {-1, -1}, Qt::KeypadModifier, true},
        {Qt::Key_Return, {3, 3}, Qt::NoModifier, true},
        {Qt::Key_Return, {2, 5}, Qt::NoModifier, false},
        {Qt::Key_Return, {0, 1}, Qt::NoModifier, false},
        {Qt::Key_Return, {-1, 4}, Qt::NoModifier, true},
        {Qt::Key_Return, {-1, -1}, Qt::ShiftModifier, false},
        {Qt::Key_Return, {-1, -1}, Qt::ControlModifier, false},
        {Qt::Key_Enter, {-1, -1}, Qt::AltModifier | Qt::KeypadModifier, false},
        {Qt::Key_Return, {-1, -1}, Qt::MetaModifier, false},
        {Qt::Key_Space, {-1, -1}, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopSendKey(c.key, c.composing, c.modifiers), c.sends)
            << c.key << " " << c.composing.start << ".." << c.composing.end << " " << int(c.modifiers);
    }
}

}  // namespace
}  // namespace tarvo
