/*
 * Runs the context's key dialog callback and turns an exception from it into a notice, localised
 * for Error and generic for others.
 */
#include "tarvo_messenger/bubbles/key_steps.h"

#include <QCoroTask>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/bubbles/bubble_context.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

void openKeys(QObject* owner, const BubbleContext& context, DhError::Kind step) {
    if (!context.onKeys) return;
    // Copied because the error handler runs later, when context may no longer exist.
    std::function<void(const QString&)> notice = context.showNotice;
    launch(owner, context.onKeys(keyStepName(step)), [notice](std::exception_ptr error) {
        if (!notice) return;
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            notice(l10n::localizedMessage(e));
        } catch (const std::exception&) {
            notice(l10n::tr("s114"));
        }
    });
}

}  // namespace tarvo
