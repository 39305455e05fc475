#include "tarvo_messenger/l10n/application_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>

#include "tarvo_messenger/l10n.h"

static void initFontResources() {
    Q_INIT_RESOURCE(tarvo_messenger_fonts);
}

namespace tarvo {

void registerApplicationFonts() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    initFontResources();
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(":/packages/tarvo_messenger/fonts/NotoSansDevanagari-Regular.ttf"));
    if (id < 0) return;  // the text still shows with whatever the system offers
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) return;
    // The theme names the font by its packaged family; both names resolve to the shipped file.
    QFont::insertSubstitution(QString(l10n::kPackagedDevanagariFontFamily), families.first());
    QFont::insertSubstitution(QString(l10n::kDevanagariFontFamily), families.first());
}

}  // namespace tarvo
