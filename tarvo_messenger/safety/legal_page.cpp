/*
 * Passes the fixed legal page URL to the injected opener, refusing an empty one first.
 */
#include "tarvo_messenger/safety/legal_page.h"

#include "message_pipeline/errors.h"

namespace tarvo {

void openLegalPage(const UrlOpener& opener) {
    if (!opener) throw StateError("No URL handler");
    opener(QUrl(QString::fromLatin1(kLegalPageUrl)));
}

}  // namespace tarvo
