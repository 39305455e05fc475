#pragma once

#include <QString>

// Files shipped with the program (string tables, icons), compiled into this
// library as Qt resources and read by their asset path.
namespace tarvo::assets {

// Makes the compiled-in assets readable. Idempotent; path() calls it itself.
void registerAssets();

// The readable file name of an asset path such as
// "packages/tarvo_messenger/assets/i18n/en.json"; an absolute path names a
// file outside the assets and stays as it is.
QString path(const QString& asset);

}  // namespace tarvo::assets
