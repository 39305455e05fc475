// Switching the language while the program runs: every text on every open
// screen follows at once.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/assets.h"
#include "tests/journeys/journey_world.h"

namespace tarvo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// The texts of one language's table.
QHash<QString, QString> table(const QString& code) {
    // A failed open is only recorded here and the code goes on: readAll then gives empty text, on
    // which parse throws, so a wrong code or path cannot pass as an empty table.
    QFile file(assets::path(QString(l10n::kAssetFolder) + u'/' + code + u".json"_s));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString());
    QHash<QString, QString> texts;
    for (const auto& [key, value] : json.items()) {
        // Entries that hold something other than a string are skipped, because get<std::string>()
        // would throw on them.
        if (value.is_string())
            texts.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return texts;
}

// Every text a user can read in the windows: labels, buttons, field hints,
// tabs, tooltips and the toolbar's actions.
QStringList visibleTexts(const QList<QWidget*>& windows) {
    QStringList texts;
    // Runs of spaces and line breaks become one space, so "Sign\n  in" is collected as "Sign in".
    // The function stale simplifies the table texts in the same way, and the two must stay alike
    // or wrapped texts would no longer match.
    const auto add = [&texts](const QString& text) {
        const QString plain = text.simplified();
        if (!plain.isEmpty()) texts << plain;
    };
    for (QWidget* top : windows) {
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        // findChildren gives descendants only, so the window itself is put in front to have its
        // own tooltip read.
        widgets.prepend(top);
        for (QWidget* widget : widgets) {
            // A widget under a hidden parent counts as not visible either, so a page that is not
            // showing adds nothing. Each call therefore covers just what is on screen at that
            // moment.
            if (!widget->isVisible()) continue;
            add(widget->toolTip());
            if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
            if (auto* line = qobject_cast<QLineEdit*>(widget)) add(line->placeholderText());
            if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) add(edit->placeholderText());
            if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
                for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
            }
            // A tool button has already passed the button check above. Its action's text is read
            // as well, since that text can differ from what the button itself shows. Repeats do no
            // harm, as stale reports each text once.
            if (auto* tool = qobject_cast<QToolButton*>(widget); tool && tool->defaultAction()) {
                add(tool->defaultAction()->text());
            }
        }
    }
    return texts;
}

// The shown texts that are still in the language left behind: a text of the
// old table (where the new one says something else) that the new table does not hold.
QStringList stale(const QStringList& shown, const QHash<QString, QString>& left,
                  const QHash<QString, QString>& chosen) {
    // With "Send" in the old table and another word under the same key in the new one, "Send" goes
    // into this set. A text that is equal in both tables stays out, because seeing it proves
    // nothing.
    QSet<QString> leftTexts;
    for (auto it = left.begin(); it != left.end(); ++it) {
        // A key that the new table lacks gives an empty string here, and its old text is then not
        // counted as left behind.
        const QString now = chosen.value(it.key());
        // Only whole, placeholder-free texts: a text with {0} is shown filled in.
        if (!now.isEmpty() && now != it.value() && !it.value().contains(u'{'))
            leftTexts.insert(it.value().simplified());
    }
    // The new table may use an old text under a different key. Such a text is right on screen, so
    // it must not be reported.
    QSet<QString> chosenTexts;
    for (const QString& text : chosen) chosenTexts.insert(text.simplified());
    QStringList found;
    for (const QString& text : shown) {
        // Whole texts are compared, so names and messages that people typed are passed over unless
        // they equal a table text exactly.
        if (leftTexts.contains(text) && !chosenTexts.contains(text) && !found.contains(text)) found << text;
    }
    return found;
}

// The language is switched to Hindi and back twice, once in the settings and once on the sign-in
// form, with the visible texts checked after each switch. Both people's windows live in this one
// process, so bob's open chat screen is checked along with alice's although only she picks.
TEST_F(JourneyTest, ChoosingALanguageTurnsEveryOpenScreenAtOnceAndBack) {
    Person& alice = person(u"alice"_s);
    Person& bob = person(u"bob"_s);
    registerBoth(alice, bob);
    alice.focusWindow();
    alice.startChat(u"bob"_s);
    alice.send(u"Namaste"_s);
    const QHash<QString, QString> english = table(u"en"_s);
    const QHash<QString, QString> hindi = table(u"hi"_s);

    // The entry is found by its language code, not by its label, so the lookup works whichever
    // language the picker is showing. The assertion leaves just this lambda, not the whole test.
    const auto choose = [&](const QString& code) {
        auto* box = alice.find<QComboBox>(u"languageChoice"_s, u"the language picker"_s);
        const int index = box->findData(code);
        ASSERT_GE(index, 0);
        // As a pick in the drop-down: the index changes and the box reports the user's choice.
        box->setCurrentIndex(index);
        // QComboBox emits activated for a user's pick but not for setCurrentIndex, so it is sent
        // by hand.
        Q_EMIT box->activated(index);
        log.waitUntil([&] { return l10n::language().code() == code; }, u"the language becomes "_s + code);
        // Lets the event loop run a little longer, so that updates queued by the change are done
        // before texts are read.
        QTest::qWait(50);
    };
    // The order of the tables gives the direction: first the language left behind, then the one
    // now chosen. The way back to English swaps them.
    const auto expectAllIn = [&](const QHash<QString, QString>& left, const QHash<QString, QString>& chosen,
                                 const char* where) {
        const QStringList found = stale(visibleTexts(QApplication::topLevelWidgets()), left, chosen);
        EXPECT_TRUE(found.isEmpty()) << where << ": " << found.join(u" | "_s).toStdString();
    };

    log.step(u"alice chooses Hindi in the settings"_s);
    alice.closeChat();
    alice.useToolbar("s085");
    choose(u"hi"_s);
    expectAllIn(english, hindi, "the settings in Hindi");

    log.step(u"back in the chat, everything is Hindi"_s);
    alice.click(alice.find<QAbstractButton>(u"settingsBack"_s, u"the settings' back button"_s));
    expectAllIn(english, hindi, "the chat list in Hindi");
    alice.openChatRow(u"bob"_s);
    // The message must be on screen before the texts are collected, or the check could run on a
    // chat that is still filling.
    alice.waitForMessage(u"Namaste"_s);
    expectAllIn(english, hindi, "the chat in Hindi");

    log.step(u"and back to English"_s);
    alice.closeChat();
    alice.useToolbar("s085");
    choose(u"en"_s);
    expectAllIn(hindi, english, "the settings in English");
    alice.click(alice.find<QAbstractButton>(u"settingsBack"_s, u"the settings' back button"_s));
    expectAllIn(hindi, english, "the chat list in English");

    log.step(u"after signing out, the sign-in form turns too"_s);
    alice.chooseFromMenu("s093");
    alice.waitUntil([&] { return alice.connectScreen() != nullptr; }, u"the sign-in form shows"_s);
    choose(u"hi"_s);
    expectAllIn(english, hindi, "the sign-in form in Hindi");
    // Ends in English, the language the first check took for granted at the start.
    choose(u"en"_s);
    expectAllIn(hindi, english, "the sign-in form in English");
}

}  // namespace
}  // namespace tarvo::test
