/*
 * Checks the language box: the names it lists, and what it shows after a failed and after a
 * successful choice. The test picks an entry as a user would and runs the event loop until the
 * outcome appears.
 */
#include "tarvo_messenger/l10n/language_setting.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>

#include "tarvo_messenger/l10n.h"
#include "tests/support/async.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Runs the event loop for up to 5 seconds. The condition is checked once more at the end, so a
// change in the last round still counts.
template <typename Condition>
bool waitUntil(Condition condition) {
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Qt emits activated only for a user's action, not for setCurrentIndex(), so the signal is sent by
// hand.
void choose(QComboBox* box, const QString& code) {
    const int index = box->findData(code);
    ASSERT_GE(index, 0);
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

TEST(LanguageSetting, ListsLanguagesAndShowsNoticeWhenAChoiceFails) {
    const l10n::LanguageScope language;
    MemorySecureStore store;
    l10n::LanguagePlatform platform;
    platform.store = &store;
    platform.preferredLocales = [] { return QStringList{u"en-US"_s}; };
    test::await(l10n::initializeLanguage(platform));

    LanguageSetting setting;
    QStringList notices;
    QObject::connect(&setting, &LanguageSetting::noticeRaised, [&notices](const QString& t) { notices << t; });
    auto* box = setting.findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);

    QStringList names;
    for (int i = 0; i < box->count(); ++i) names << box->itemText(i);
    EXPECT_EQ(names, (QStringList{u"English"_s, u"Русский"_s, u"Deutsch"_s, u"Türkçe"_s, u"Українська"_s, u"हिन्दी"_s}));
    EXPECT_EQ(box->currentData().toString(), u"en"_s);

    store.setUnavailable(true);
    choose(box, u"de"_s);
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{l10n::tr("language_error")});
    // tr() returns the key when there is no text, so this proves that a real message was loaded.
    EXPECT_NE(notices.first(), u"language_error"_s);
    EXPECT_EQ(l10n::language().code(), u"en"_s);
    EXPECT_EQ(box->currentData().toString(), u"en"_s);  // the old language stays on screen

    store.setUnavailable(false);
    choose(box, u"de"_s);
    ASSERT_TRUE(waitUntil([] { return l10n::language().code() == u"de"_s; }));
    EXPECT_EQ(store.values().value(QString(l10n::kPreferenceKey)), u"de"_s);
    EXPECT_EQ(box->currentData().toString(), u"de"_s);
    // Still the one notice from the failure; the successful choice raised none.
    EXPECT_EQ(notices.size(), 1);
}

}  // namespace
}  // namespace tarvo
