/*
 * Loads JSON string tables, keeps the current language for the whole process and looks texts up.
 * initializeLanguage() records the store and channels, loads English as the fallback and then the
 * starting language; selectLanguage() queues applyChoice(), which loads, saves and only then
 * switches. Both replace State::strings before they set the observable code, so a listener that
 * calls tr() on the changed signal already gets the new texts. The shared state has no lock of its
 * own.
 */
#include "tarvo_messenger/l10n.h"

#include <QCoroTask>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/method_channels.h"
#include "engine/secure_store.h"
#include "message_pipeline/async/serial_chain.h"
#include "message_pipeline/encoding/json.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n/assets.h"

namespace tarvo::l10n {

using namespace Qt::Literals::StringLiterals;

// The one writer of the observable language.
class LanguageState {
public:
    static void setCode(const QString& code) { language().set(code); }
};

namespace {

using Table = QHash<QString, QString>;

struct State {
    QString assetFolder = QString(kAssetFolder);
    // Language code to loaded table; tables stay for the life of the process.
    QHash<QString, Table> cache;
    // The current language's table; belongs to language().code() once started.
    Table strings;
    // Not owned; null until initializeLanguage() and again after a LanguageScope ends, which is
    // how the code tells that no language is set up.
    SecureStore* store = nullptr;
    MethodChannels* channels = nullptr;
    // Not reset by ~LanguageScope(), so applyChoice() tests store again once its table is loaded.
    SerialChain choices;
};

// Created on first use and kept until the process exits, so a coroutine may hold the reference
// across a co_await.
State& state() {
    static State instance;
    return instance;
}

// Placeholders are "{" ASCII digits "}"; one pass, so an argument that itself
// contains "{1}" is never expanded again.
QString fillPlaceholders(const QString& text, const QStringList& arguments) {
    if (!text.contains(u'{')) return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'{') {
            qsizetype j = i + 1;
            while (j < text.size() && text.at(j) >= u'0' && text.at(j) <= u'9') ++j;
            // At least one digit is required: "{}" and "{x}" are copied through as ordinary
            // characters.
            if (j > i + 1 && j < text.size() && text.at(j) == u'}') {
                bool ok = false;
                const qulonglong index = QStringView(text).sliced(i + 1, j - i - 1).toULongLong(&ok);
                // With the single argument "a", "{0} {1}" becomes "a {1}". A number too large for
                // the type clears ok and is kept as written too.
                if (ok && index < qulonglong(arguments.size())) {
                    out += arguments.at(qsizetype(index));
                } else {
                    out += QStringView(text).sliced(i, j - i + 1);
                }
                i = j + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// The language subtag of a locale name: "de" of "de-AT", "pt" of "pt_BR.UTF-8".
QString languageSubtag(const QString& locale) {
    // "C.UTF-8" gives "c", and a name that does not start with a letter gives an empty code;
    // isSupported() rejects both.
    qsizetype end = 0;
    while (end < locale.size() && locale.at(end).isLetter()) ++end;
    return locale.first(end).toLower();
}

Table parseTable(const QByteArray& bytes, const QString& code) {
    const auto invalid = [&code] { return FormatError(u"Invalid language table "_s + code); };
    nlohmann::ordered_json json;
    try {
        json = parseJson(bytes);
    } catch (const FormatError&) {
        throw invalid();
    }
    if (!json.is_object()) throw invalid();
    Table table;
    table.reserve(qsizetype(json.size()));
    for (const auto& [key, value] : json.items()) {
        // One value that is not a string refuses the whole table, so load() never caches part of
        // one.
        if (!value.is_string()) throw invalid();
        table.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
    }
    return table;
}

// The table of a language, from the cache or from its asset.
QCoro::Task<Table> load(QString code) {
    State& s = state();
    // The table is returned by value; QHash shares its data, so the copy is cheap and outlives a
    // cleared cache.
    if (auto it = s.cache.constFind(code); it != s.cache.constEnd()) co_return *it;
    QFile file(assets::path(s.assetFolder + u'/' + code + u".json"_s));
    if (!file.open(QIODevice::ReadOnly)) throw StateError(u"Missing language table "_s + code);
    Table table = parseTable(file.readAll(), code);
    // Stored only after a successful parse, so a failed load is tried again on the next call.
    s.cache.insert(code, table);
    co_return table;
}

// The saved choice; an unreachable store only means that none is known.
QCoro::Task<std::optional<QString>> readPreference(SecureStore* store) {
    try {
        std::optional<QString> saved = co_await store->read(QString(kPreferenceKey));
        co_return saved;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

void launchPlatformUpdate(const QString& code) {
    // Not awaited; updatePlatformLanguage swallows its own failures.
    auto task = updatePlatformLanguage(code);
    // Dropping a QCoro task does not cancel it; the coroutine runs on by itself.
    Q_UNUSED(task);
}

QCoro::Task<void> applyChoice(QString code) {
    Table table = co_await load(code);
    State& s = state();
    // The language scope may have ended, or never started, while the table loaded.
    if (!s.store) throw StateError("Language not initialized");
    // The write comes before the switch: if it throws, strings and code still belong to the old
    // language.
    co_await s.store->write(QString(kPreferenceKey), code);
    s.strings = std::move(table);
    LanguageState::setCode(code);
    launchPlatformUpdate(code);
}

}  // namespace

void Language::set(const QString& code) {
    // Starting in English emits nothing, because m_code is already "en".
    if (m_code == code) return;
    m_code = code;
    Q_EMIT changed(m_code);
}

Language& language() {
    static Language instance;
    return instance;
}

void followLanguage(QObject* context, std::function<void()> apply) {
    // This call must come before the move below, after which apply may no longer hold the
    // function.
    apply();
    QObject::connect(&language(), &Language::changed, context, [apply = std::move(apply)] { apply(); });
}

const QList<SupportedLanguage>& supportedLanguages() {
    static const QList<SupportedLanguage> languages = {
        {u"en"_s, u"English"_s}, {u"ru"_s, u"Русский"_s},    {u"de"_s, u"Deutsch"_s},
        {u"tr"_s, u"Türkçe"_s},  {u"uk"_s, u"Українська"_s}, {u"hi"_s, u"हिन्दी"_s},
    };
    return languages;
}

bool isSupported(const QString& code) {
    const auto& languages = supportedLanguages();
    return std::any_of(languages.begin(), languages.end(), [&code](const auto& l) { return l.code == code; });
}

QString tr(QAnyStringView key, const QStringList& arguments) {
    const QString name = key.toString();
    const State& s = state();
    if (auto it = s.strings.constFind(name); it != s.strings.constEnd()) return fillPlaceholders(*it, arguments);
    // English is read from the cache, where initializeLanguage() puts it. Before anything is
    // loaded, tr("s130") returns "s130".
    if (auto english = s.cache.constFind(QString(kEnglish)); english != s.cache.constEnd()) {
        if (auto it = english->constFind(name); it != english->constEnd()) return fillPlaceholders(*it, arguments);
    }
    return fillPlaceholders(name, arguments);
}

QString tr(const LocalizedText& text) {
    return tr(text.key, text.arguments);
}

// Touches no shared state, so worker code such as readPadFile() can call it; the lookup waits
// until localizedMessage().
LocalizedText text(const char* key, QStringList arguments) {
    return {QString::fromUtf8(key), std::move(arguments)};
}

QString localizedMessage(const Error& error) {
    return error.key().isEmpty() ? error.message() : tr(error.localizedText());
}

LanguageScope::~LanguageScope() {
    State& s = state();
    s.assetFolder = QString(kAssetFolder);
    s.cache.clear();
    s.strings.clear();
    s.store = nullptr;
    s.channels = nullptr;
    // If another language was current, this emits changed() after the tables are cleared, so tr()
    // gives listeners the keys.
    LanguageState::setCode(QString(kEnglish));
}

QStringList systemPreferredLocales() {
    return QLocale::system().uiLanguages();
}

QString initialLanguage(const std::optional<QString>& saved, const QStringList& preferredLocales) {
    if (saved && isSupported(*saved)) return *saved;
    // For "fr-FR", "de-AT" the result is "de": "fr" is not supported, so the search goes on.
    for (const QString& locale : preferredLocales) {
        QString code = languageSubtag(locale);
        if (isSupported(code)) return code;
    }
    return QString(kEnglish);
}

QCoro::Task<void> initializeLanguage(LanguagePlatform platform) {
    if (!platform.store) throw ArgumentError("A secure store is required");
    State& s = state();
    // The cache is keyed by code alone, so without this clear a new folder would be answered with
    // the old folder's tables.
    if (s.assetFolder != platform.assetFolder) {
        s.cache.clear();
        s.assetFolder = platform.assetFolder;
    }
    s.store = platform.store;
    s.channels = platform.channels;

    // The store's read goes out first: a keyring answers after round trips
    // that the English table's parse can overlap.
    QCoro::Task<std::optional<QString>> reading = readPreference(platform.store);
    Table english = co_await load(QString(kEnglish));
    // Only the caching is wanted here: tr() needs English in the cache whichever language is
    // current.
    Q_UNUSED(english);
    const std::optional<QString> saved = co_await std::move(reading);
    const QStringList locales = platform.preferredLocales ? platform.preferredLocales() : systemPreferredLocales();
    const QString code = initialLanguage(saved, locales);

    Table table = co_await load(code);
    s.strings = std::move(table);
    LanguageState::setCode(code);
    launchPlatformUpdate(code);
}

QCoro::Task<void> selectLanguage(QString code) {
    if (!isSupported(code)) throw ArgumentError("Unsupported language");
    if (!state().store) throw StateError("Language not initialised");
    // The code is captured by value because the choice may wait behind earlier ones. After quick
    // picks of "de" and then "uk", "uk" is applied last.
    auto choice = state().choices.run<void>([code] { return applyChoice(code); });
    co_await choice;
}

QCoro::Task<void> updatePlatformLanguage(QString code) {
    MethodChannels* channels = state().channels;
    if (!channels) co_return;
    try {
        QVariant answer = co_await channels->invoke(QString(kLocaleChannel), QString(kLocaleSetMethod), code);
        Q_UNUSED(answer);
    } catch (const std::exception&) {
        // The platform side is told as a courtesy; on the desktop nobody
        // answers the channel, and its failures are never reported.
    }
}

Theme localizedTheme(Theme theme, const QString& code) {
    if (code != u"hi"_s) return theme;
    // The default asset folder gives the family name with its package prefix; an absolute
    // directory gives plain "NotoSansDevanagari".
    const QString family = state().assetFolder.startsWith(u"packages/"_s) ? QString(kPackagedDevanagariFontFamily)
                                                                          : QString(kDevanagariFontFamily);
    theme.textFontFamily = family;
    theme.primaryTextFontFamily = family;
    return theme;
}

}  // namespace tarvo::l10n
