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
    const QString emoji(kEmojiFontFamily);
    if (!devanagari.isEmpty()) {
        // The theme names the font by its packaged family; both names resolve to the shipped file.
        QFont::insertSubstitutions(QString(l10n::kPackagedDevanagariFontFamily), {devanagari, emoji});
        QFont::insertSubstitutions(QString(l10n::kDevanagariFontFamily), {devanagari, emoji});
        QFont::insertSubstitution(devanagari, emoji);
    }
    // Text faces hold no emoji; without this the fallback may pick a
    // monochrome symbol face or none at all.
    QFont::insertSubstitution(QString(kTextFontFamily), emoji);
}

QString materialIconFontFamily() {
    return iconFamily();
}

}  // namespace tarvo
