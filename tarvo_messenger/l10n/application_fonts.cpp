#include "tarvo_messenger/l10n/application_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include "tarvo_messenger/l10n.h"

static void initFontResources() {
    Q_INIT_RESOURCE(tarvo_messenger_fonts);
}

namespace tarvo {

namespace {

constexpr char kFontFolder[] = ":/packages/tarvo_messenger/fonts/";

QString& iconFamily() {
    static QString family;
    return family;
}

// The family of a shipped font file, empty when it cannot be loaded (the text
// then shows in whatever the system offers).
QString addFont(const char* file) {
    const int id = QFontDatabase::addApplicationFont(QLatin1String(kFontFolder) + QLatin1String(file));
    if (id < 0) return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

}  // namespace

void registerApplicationFonts() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    initFontResources();
    addFont("NotoSans-Regular.ttf");
    addFont("NotoSans-Bold.ttf");
    const QString devanagari = addFont("NotoSansDevanagari-Regular.ttf");
    addFont("NotoSansDevanagari-Bold.ttf");
    iconFamily() = addFont("MaterialIcons-Regular.ttf");
    // Text faces hold neither arrows nor emoji. Arrows and other symbols come
    // from the mathematical face (where installed) so that text such as "↪"
    // stays text; what is left, the emoji, from the colour emoji face rather
    // than from a monochrome symbol face or none at all.
    const QStringList fallbacks = {QString(kSymbolFontFamily), QString(kEmojiFontFamily)};
    if (!devanagari.isEmpty()) {
        // The theme names the font by its packaged family; both names resolve to the shipped file.
        QFont::insertSubstitutions(QString(l10n::kPackagedDevanagariFontFamily), QStringList{devanagari} + fallbacks);
        QFont::insertSubstitutions(QString(l10n::kDevanagariFontFamily), QStringList{devanagari} + fallbacks);
        QFont::insertSubstitutions(devanagari, fallbacks);
    }
    QFont::insertSubstitutions(QString(kTextFontFamily), fallbacks);
}

QString materialIconFontFamily() {
    return iconFamily();
}

}  // namespace tarvo
