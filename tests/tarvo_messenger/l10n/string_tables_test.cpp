/*
 * Checks the shipped JSON string tables against each other and against the source tree. Both tests
 * read a table through shippedTable, which reports a malformed table as a failure yet still
 * returns the entries it could read, so the checks go on past the first problem. One test compares
 * the keys and placeholders of each supported language with English. The other scans the sources
 * for literal keys and looks them up in the English table alone.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/l10n/assets.h"
#include "tests/support/source_root.h"

namespace tarvo {
namespace {

using namespace Qt::Literals::StringLiterals;

using Table = QMap<QString, QString>;

// Reads a shipped table; a table that is not an object of strings fails the test.
Table shippedTable(const QString& code) {
    QFile file(assets::path(QString(l10n::kAssetFolder) + u'/' + code + u".json"_s));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off: broken JSON gives a discarded value, which is not an
    // object, so the check below reports it under its language code instead of a parse error
    // ending the test.
    const auto json = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    EXPECT_TRUE(json.is_object()) << code.toStdString();
    Table table;
    if (!json.is_object()) return table;
    for (const auto& [key, value] : json.items()) {
        EXPECT_TRUE(value.is_string()) << code.toStdString() << " " << key;
        // A value of another type is left out, as get<std::string>() would throw on it.
        if (value.is_string())
            table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    EXPECT_EQ(table.size(), qsizetype(json.size())) << code.toStdString() << ": repeated keys";
    return table;
}

// Sorted and without repeats, so a translation may reorder or repeat its placeholders: "{1} of
// {0}, {0}" gives {0} and {1}, the same as "{0}: {1}".
QStringList placeholders(const QString& text) {
    static const QRegularExpression pattern(u"\\{[0-9]+\\}"_s);
    QStringList found;
    for (const auto& match : pattern.globalMatch(text)) found << match.captured();
    found.sort();
    found.removeDuplicates();
    return found;
}

TEST(StringTables, EveryLanguageHasEnglishKeysAndPlaceholders) {
    const Table english = shippedTable(u"en"_s);
    // Without English texts there is nothing to compare with, so the test stops here rather than
    // report each key of the other tables as extra.
    ASSERT_FALSE(english.isEmpty());
    for (auto it = english.cbegin(); it != english.cend(); ++it)
        EXPECT_FALSE(it->trimmed().isEmpty()) << it.key().toStdString();

    for (const auto& language : l10n::supportedLanguages()) {
        const Table table = shippedTable(language.code);
        const auto code = language.code.toStdString();
        const QSet<QString> keys(table.keyBegin(), table.keyEnd());
        const QSet<QString> englishKeys(english.keyBegin(), english.keyEnd());
        // The two differences catch both directions: a key the language lacks and a key English no
        // longer has. ADD_FAILURE lets the loop go on, so one run lists them all.
        for (const auto& key : englishKeys - keys) ADD_FAILURE() << code << " lacks " << key.toStdString();
        for (const auto& key : keys - englishKeys) ADD_FAILURE() << code << " has extra " << key.toStdString();
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            EXPECT_FALSE(it->trimmed().isEmpty()) << code << " " << it.key().toStdString();
            // For a key English lacks, value() gives an empty string, so an extra text with
            // placeholders fails here as well.
            EXPECT_EQ(placeholders(*it), placeholders(english.value(it.key())))
                << code << " " << it.key().toStdString();
        }
    }
}

// Every key the product passes to l10n::tr or l10n::text as a literal must
// have an English text, so that no screen ships a bare key.
TEST(StringTables, EveryKeyUsedInTheSourcesHasEnglishText) {
    const Table english = shippedTable(u"en"_s);
    // Matches only a literal that directly follows the parenthesis, with an optional u or u8
    // prefix; the white space may include a line break. A key put together at run time, or one
    // with a backslash in it, is not seen by this scan.
    static const QRegularExpression call(uR"re(l10n::(?:tr|text)\(\s*(?:u8|u)?"([^"\\]*)")re"_s);
    const QString root = test::sourceRoot();
    QSet<QString> used;
    QDirIterator files(root, {u"*.cpp"_s, u"*.h"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // The extra 1 drops the slash after the root: with the root /src, /src/tests/a.cpp becomes
        // tests/a.cpp.
        const QString relative = path.mid(root.size() + 1);
        // These prefixes apply to the path below the root, so a folder such as build-debug is
        // skipped too, while a tests folder deeper in the tree is scanned.
        if (relative.startsWith(u"tests/"_s) || relative.startsWith(u"build"_s) || relative.startsWith(u'.')) continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (const auto& match : call.globalMatch(text)) {
            used.insert(match.captured(1));
            EXPECT_TRUE(english.contains(match.captured(1)))
                << relative.toStdString() << " uses " << match.captured(1).toStdString();
        }
    }
    // The scan itself works: the language picker's keys and a failure's key are found.
    EXPECT_TRUE(used.contains(u"language"_s) && used.contains(u"language_error"_s));
    EXPECT_TRUE(used.contains(u"s143"_s));
}

}  // namespace
}  // namespace tarvo
