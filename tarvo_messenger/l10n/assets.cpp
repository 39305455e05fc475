#include "tarvo_messenger/l10n/assets.h"

#include <QDir>
#include <mutex>

// The resources live in a static library, whose unreferenced initialiser the
// linker would drop; Q_INIT_RESOURCE references it, and must sit outside any
// namespace.
static void initTarvoMessengerAssets() {
    Q_INIT_RESOURCE(tarvo_messenger_assets);
}

namespace tarvo::assets {

using namespace Qt::Literals::StringLiterals;

void registerAssets() {
    static std::once_flag once;
    std::call_once(once, initTarvoMessengerAssets);
}

QString path(const QString& asset) {
    registerAssets();
    if (QDir::isAbsolutePath(asset)) return asset;
    return u":/"_s + asset;
}

}  // namespace tarvo::assets
