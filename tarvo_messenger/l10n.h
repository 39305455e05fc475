#pragma once

#include <QAnyStringView>
#include <QCoroFwd>
#include <QLatin1StringView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n/theme.h"

namespace tarvo {

class MethodChannels;
class SecureStore;

// Localised texts. Every text the user sees is l10n::tr of a key; the string
// tables are JSON objects of key to text, one asset per language.
namespace l10n {

// Folder of the string tables among the assets; each is named "<code>.json".
inline constexpr QLatin1StringView kAssetFolder{"packages/tarvo_messenger/assets/i18n"};
// Secure-store key of the chosen language; the value is the plain code, e.g. "de".
inline constexpr QLatin1StringView kPreferenceKey{"tarvo-language-v1"};
// The platform side is told the language with method "set" and the code.
inline constexpr QLatin1StringView kLocaleChannel{"co.tarvo/locale"};
inline constexpr QLatin1StringView kLocaleSetMethod{"set"};
inline constexpr QLatin1StringView kEnglish{"en"};
// Font family for Hindi; the packaged form applies when the tables are assets.
inline constexpr QLatin1StringView kDevanagariFontFamily{"NotoSansDevanagari"};
inline constexpr QLatin1StringView kPackagedDevanagariFontFamily{"packages/tarvo_messenger/NotoSansDevanagari"};

struct SupportedLanguage {
    QString code;
    // The language's name in itself, as the picker shows it.
    QString name;
};

// The six languages the program ships, in the picker's order.
const QList<SupportedLanguage>& supportedLanguages();
bool isSupported(const QString& code);

// The current language code as an observable value: "en" until
// initializeLanguage has run; it changes only through initializeLanguage and a
// successful selectLanguage.
class Language : public QObject {
    Q_OBJECT
public:
    QString code() const { return m_code; }

Q_SIGNALS:
    void changed(const QString& code);

private:
    Language() = default;
    void set(const QString& code);

    QString m_code = QString(kEnglish);

    friend Language& language();
    friend class LanguageState;
};

// The process-wide current language; the root view and the tray listen to it.
Language& language();

// Runs apply now and again after every change of the language, for as long as
// context lives: how a view keeps a text it sets once in the current language.
void followLanguage(QObject* context, std::function<void()> apply);

// The text of key in the current language, else in English, else the key
// itself; "{n}" is replaced by arguments[n] and left as it is when there is no
// such argument.
QString tr(QAnyStringView key, const QStringList& arguments = {});
QString tr(const LocalizedText& text);

// Names a text without translating it yet, for failures that are localised
// where they are shown: throw DhError(l10n::text("s143"), DhError::Kind::Keys).
LocalizedText text(const char* key, QStringList arguments = {});

// What to show for a failure: the localised text when it carries a key, else
// its fixed English message.
QString localizedMessage(const Error& error);

// Owner of the process-wide language state. The program's main and each test
// main make one before anything localises; when it ends, the loaded tables,
// the current language (back to "en"), the asset folder and the platform
// hooks are cleared, so nothing carries over into a later run or test.
class LanguageScope {
public:
    LanguageScope() = default;
    ~LanguageScope();
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
};

// What the language choice needs from the platform. The store and the channels
// must outlive every later call of this namespace (the entry point owns them).
struct LanguagePlatform {
    SecureStore* store = nullptr;
    // Optional: without it the platform side is never told the language.
    MethodChannels* channels = nullptr;
    // The platform's preferred locales, most preferred first ("de-AT", "en").
    std::function<QStringList()> preferredLocales;
    // Where the string tables are read: an asset folder, or an absolute
    // directory outside the assets.
    QString assetFolder = QString(kAssetFolder);
};

// QLocale::uiLanguages(): the system's preferred locales in order.
QStringList systemPreferredLocales();

// Loads English and the initial language (saved choice, else the platform's
// locales). Throws when the English table or that language's table is missing
// or invalid; a failing secure store counts as nothing saved.
QCoro::Task<void> initializeLanguage(LanguagePlatform platform);

// The code to start with: a supported saved code, else the first supported
// language subtag among the locales, else "en".
QString initialLanguage(const std::optional<QString>& saved, const QStringList& preferredLocales);

// Switches to code and remembers it. Throws ArgumentError "Unsupported
// language", or the table's or the store's failure, which leave the language,
// its texts and the saved choice unchanged. Choices apply one after the other.
QCoro::Task<void> selectLanguage(QString code);

// Tells the platform side the language over the locale channel; never fails.
QCoro::Task<void> updatePlatformLanguage(QString code);

// The theme to use for a language: for "hi" both text font families become the
// Devanagari font, any other language keeps the theme's own fonts.
Theme localizedTheme(Theme theme, const QString& code);

}  // namespace l10n
}  // namespace tarvo
