/*
 * Checks how language tables are loaded, looked up and switched, and how a choice is saved and
 * passed to the platform. Most tests write small JSON tables to a scratch folder and start the
 * language from a LanguagePlatform that names the store, the channels, the preferred locales and
 * that folder. Language and tables are shared by the whole process through free functions, so a
 * scope object resets them between tests. Initialisation has to come before a selection, which
 * otherwise fails for want of a store.
 */
#include "tarvo_messenger/l10n.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "engine/method_channels.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/dh/dh_error.h"
#include "tests/support/async.h"
#include "tests/support/memory_secure_store.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

struct InitialCase {
    std::optional<QString> saved;
    QStringList locales;
    QString expected;
};

TEST(L10nInitialLanguage, SavedChoiceThenPlatformLocalesThenEnglish) {
    // A supported saved choice wins; otherwise the first locale with a supported language, then
    // English. Only the part before "-" or "_" counts, in any case: "de-AT" gives de and "TR-tr"
    // gives tr. The saved "fr" is not supported, so the list decides: "pl" is passed over and
    // "uk-UA" gives uk. An empty saved value is treated like none.
    const std::vector<InitialCase> cases = {
        {std::nullopt, {u"de-AT"_s, u"en"_s}, u"de"_s},
        {std::nullopt, {u"pl-PL"_s}, u"en"_s},
        {u"fr"_s, {u"pl"_s, u"uk-UA"_s, u"en"_s}, u"uk"_s},
        {u"ru"_s, {u"de"_s}, u"ru"_s},
        {u""_s, {u"pt_BR.UTF-8"_s, u"hi_IN"_s}, u"hi"_s},
        {std::nullopt, {u"C"_s, u"TR-tr"_s}, u"tr"_s},
        {std::nullopt, {}, u"en"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l10n::initialLanguage(c.saved, c.locales), c.expected) << c.locales.join(u',').toStdString();
    }
}

// Notes a call as method and argument, such as "set de". The arguments are taken by value and live
// in the coroutine frame; the list is only pointed to and must outlive the task.
QCoro::Task<QVariant> recordCall(std::vector<QString>* calls, QString method, QVariant argument) {
    calls->push_back(method + u' ' + argument.toString());
    co_return QVariant();
}

// String tables in a scratch folder, so that gaps in a language can be shown.
class L10nTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        writeTable(u"en"_s,
                   R"({"both": "Hello", "only_en": "English only", "pair": "{0} and {1}", "twice": "{0}, {0}!",
                       "odd": "{x} {} {01} {99999999999999999999999} {"})");
        // German swaps the placeholders, so arguments must be matched by index: A and B give "B
        // und A". It also lacks "only_en", which makes the fallback to English visible.
        writeTable(u"de"_s, R"({"both": "Hallo", "pair": "{1} und {0}"})");
        writeTable(u"ru"_s, R"({"both": "Привет"})");
    }

    // ASSERT_TRUE needs a void function and leaves only this helper; the calling test runs on
    // after a failure.
    void writeTable(const QString& code, const char* json) {
        QFile file(m_dir.filePath(code + u".json"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    // The saved choice is written first, because initialisation reads it. With neither a choice
    // nor locales the language is English.
    void start(std::optional<QString> saved, QStringList locales = {}) {
        if (saved) test::await(m_store.write(QString(l10n::kPreferenceKey), *saved));
        test::await(l10n::initializeLanguage(platform(std::move(locales))));
    }

    // The store and channels are passed as pointers to fixture members and stay in use after the
    // start, for later selections. The locales are captured by value, since the function is called
    // after this one has returned.
    l10n::LanguagePlatform platform(QStringList locales) {
        l10n::LanguagePlatform p;
        p.store = &m_store;
        p.channels = &m_channels;
        p.preferredLocales = [locales] { return locales; };
        p.assetFolder = m_dir.path();
        return p;
    }

    // Ends last: the next test starts from no tables and English.
    l10n::LanguageScope m_language;
    QTemporaryDir m_dir;
    MemorySecureStore m_store;
    MethodChannels m_channels;
};

// A key missing in German is looked up in English, and one missing there too is returned as its
// own text.
TEST_F(L10nTest, TextFallsBackFromLanguageToEnglishToKey) {
    start(u"de"_s);
    EXPECT_EQ(l10n::language().code(), u"de"_s);
    EXPECT_EQ(l10n::tr("both"), u"Hallo"_s);
    EXPECT_EQ(l10n::tr("only_en"), u"English only"_s);
    EXPECT_EQ(l10n::tr("missing"), u"missing"_s);
    EXPECT_EQ(l10n::tr("pair", {u"A"_s, u"B"_s}), u"B und A"_s);
}

TEST_F(L10nTest, PlaceholdersAreFilledByIndexAndKeptWithoutArgument) {
    start(u"en"_s);
    struct Case {
        const char* key;
        QStringList arguments;
        QString expected;
    };
    // Index {01} reads as 1 and takes "b". Empty braces, a letter, a number too large for an
    // integer and an unclosed brace are left as they are. A key without a text is filled like one:
    // "missing {0}" becomes "missing z".
    const std::vector<Case> cases = {
        {"pair", {u"A"_s}, u"A and {1}"_s},
        {"pair", {}, u"{0} and {1}"_s},
        {"twice", {u"x"_s}, u"x, x!"_s},
        // An argument is inserted as it stands, never expanded again.
        {"pair", {u"{1}"_s, u"B"_s}, u"{1} and B"_s},
        {"odd", {u"a"_s, u"b"_s}, u"{x} {} b {99999999999999999999999} {"_s},
        {"missing {0}", {u"z"_s}, u"missing z"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(l10n::tr(c.key, c.arguments), c.expected) << c.key;
}

// A store that cannot be read counts as having no saved choice, so the start goes on with the
// locales instead of throwing.
TEST_F(L10nTest, StartFollowsPlatformLocalesWhenTheStoreFails) {
    m_store.setUnavailable(true);
    start(std::nullopt, {u"ru-RU"_s, u"de"_s});
    EXPECT_EQ(l10n::language().code(), u"ru"_s);
    EXPECT_EQ(l10n::tr("both"), u"Привет"_s);
}

// A table must be an object whose values are strings; anything else is a FormatError. A folder
// without the English table is a StateError, even though no other language was asked for.
TEST_F(L10nTest, StartFailsOnAMissingOrInvalidTable) {
    writeTable(u"tr"_s, R"({"both": 1})");
    EXPECT_THROW(start(u"tr"_s), FormatError);
    writeTable(u"uk"_s, R"(["both"])");
    EXPECT_THROW(start(u"uk"_s), FormatError);
    QTemporaryDir other;  // holds no English table
    auto p = platform({});
    p.assetFolder = other.path();
    EXPECT_THROW(test::await(l10n::initializeLanguage(p)), StateError);
}

TEST_F(L10nTest, SelectingStoresNotifiesAndTellsThePlatform) {
    std::vector<QString> calls;
    // The handler must be in place before the start, because the start already reports its
    // language: "set en" comes before "set de" in the calls.
    m_channels.setHandler(QString(l10n::kLocaleChannel), [&calls](QString method, QVariant argument) {
        return recordCall(&calls, std::move(method), std::move(argument));
    });
    start(std::nullopt, {u"en-GB"_s});
    std::vector<QString> changes;
    // Connected after the start, so only the selection is counted.
    auto connection = QObject::connect(&l10n::language(), &l10n::Language::changed,
                                       [&changes](const QString& code) { changes.push_back(code); });

    test::await(l10n::selectLanguage(u"de"_s));
    // The language object outlives this test's local list, and the end of the fixture's scope can
    // emit changed again. Without disconnecting, the lambda would write to a destroyed vector.
    QObject::disconnect(connection);

    EXPECT_EQ(changes, std::vector<QString>{u"de"_s});
    EXPECT_EQ(m_store.values().value(QString(l10n::kPreferenceKey)), u"de"_s);
    EXPECT_EQ(l10n::tr("both"), u"Hallo"_s);
    EXPECT_EQ(calls, (std::vector<QString>{u"set en"_s, u"set de"_s}));
}

// The three refusals come from different steps: "fr" is not a supported language, "uk" is
// supported but has no table here, and "ru" has a table but cannot be saved. The last one shows
// that the language may switch only after the store has taken the choice.
TEST_F(L10nTest, FailedChoiceKeepsLanguageTextsAndSavedValue) {
    start(u"de"_s);
    int changes = 0;
    auto connection = QObject::connect(&l10n::language(), &l10n::Language::changed, [&changes] { ++changes; });

    EXPECT_THROW(test::await(l10n::selectLanguage(u"fr"_s)), ArgumentError);
    EXPECT_THROW(test::await(l10n::selectLanguage(u"uk"_s)), StateError);  // no table
    m_store.setUnavailable(true);
    EXPECT_THROW(test::await(l10n::selectLanguage(u"ru"_s)), StateError);
    QObject::disconnect(connection);

    EXPECT_EQ(changes, 0);
    EXPECT_EQ(l10n::language().code(), u"de"_s);
    EXPECT_EQ(l10n::tr("both"), u"Hallo"_s);
    EXPECT_EQ(m_store.values().value(QString(l10n::kPreferenceKey)), u"de"_s);
}

// With no handler on the locale channel, telling the platform does nothing harmful and a selection
// still goes through.
TEST_F(L10nTest, UnansweredLocaleChannelNeverFails) {
    start(u"en"_s);
    EXPECT_FALSE(m_channels.hasHandler(QString(l10n::kLocaleChannel)));
    EXPECT_NO_THROW(test::await(l10n::updatePlatformLanguage(u"de"_s)));
    EXPECT_NO_THROW(test::await(l10n::selectLanguage(u"ru"_s)));
    EXPECT_EQ(l10n::language().code(), u"ru"_s);
}

// Core code names a failure's text; it is localised in the language of the
// moment it is shown, not of the moment it was thrown.
TEST_F(L10nTest, FailuresAreLocalisedWhenShown) {
    start(u"en"_s);
    // The exception carries the key and its arguments, not a finished text. what() lists them as
    // "pair (A, B)", and localizedMessage() looks the text up on each call.
    const StateError refused(l10n::text("pair", {u"A"_s, u"B"_s}));
    const DhError changed(l10n::text("both"), DhError::Kind::Verify);
    EXPECT_EQ(std::string(refused.what()), "pair (A, B)");
    EXPECT_EQ(std::string(changed.what()), "both");
    EXPECT_EQ(l10n::localizedMessage(refused), u"A and B"_s);

    // The same two exception objects now give German texts, as nothing was fixed when they were
    // created.
    test::await(l10n::selectLanguage(u"de"_s));
    EXPECT_EQ(l10n::localizedMessage(refused), u"B und A"_s);
    EXPECT_EQ(changed.localizedMessage(), u"Hallo"_s);
    EXPECT_EQ(l10n::localizedMessage(changed), u"Hallo"_s);
    // A fixed English text is shown as it stands.
    EXPECT_EQ(l10n::localizedMessage(StateError("Client closed")), u"Client closed"_s);
}

TEST_F(L10nTest, EndingTheScopeForgetsTablesAndLanguage) {
    std::vector<QString> changes;
    auto connection = QObject::connect(&l10n::language(), &l10n::Language::changed,
                                       [&changes](const QString& code) { changes.push_back(code); });
    {
        // An inner scope inside the fixture's. Its end returns to English, which emits changed a
        // second time, and drops the English table as well, so "both" then comes back as the bare
        // key.
        const l10n::LanguageScope scope;
        start(u"de"_s);
        EXPECT_EQ(l10n::tr("both"), u"Hallo"_s);
    }
    QObject::disconnect(connection);
    EXPECT_EQ(changes, (std::vector<QString>{u"de"_s, u"en"_s}));
    EXPECT_EQ(l10n::language().code(), u"en"_s);
    EXPECT_EQ(l10n::tr("both"), u"both"_s);
    EXPECT_EQ(l10n::tr("only_en"), u"only_en"_s);
    // No store is left behind: a choice now fails instead of writing to a gone store.
    EXPECT_THROW(test::await(l10n::selectLanguage(u"de"_s)), StateError);
}

TEST_F(L10nTest, HindiSwitchesThemeFontsToDevanagari) {
    // The language code is passed in, so the running language stays English here. Only "hi"
    // replaces the two font families; other codes return the theme unchanged.
    const Theme own{u"Roboto"_s, u"Roboto Medium"_s};
    start(u"en"_s);
    // Tables outside the assets use the plain family name.
    EXPECT_EQ(l10n::localizedTheme(own, u"hi"_s), (Theme{u"NotoSansDevanagari"_s, u"NotoSansDevanagari"_s}));
    EXPECT_EQ(l10n::localizedTheme(own, u"de"_s), own);

    // A second start replaces the scratch folder with the asset folder. The same call then gives
    // the family name with its package prefix.
    l10n::LanguagePlatform assets = platform({});
    assets.assetFolder = QString(l10n::kAssetFolder);
    test::await(l10n::initializeLanguage(assets));
    const QString packaged = u"packages/tarvo_messenger/NotoSansDevanagari"_s;
    EXPECT_EQ(l10n::localizedTheme(own, u"hi"_s), (Theme{packaged, packaged}));
    EXPECT_EQ(l10n::localizedTheme(own, u"en"_s), own);
}

}  // namespace
}  // namespace tarvo
