#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <functional>
#include <optional>

#include "tarvo_messenger/outgoing_processing.h"

namespace tarvo {

// Reports a processing result by its id (the content report dialog, opened
// over the preview, which stays open meanwhile).
using ProcessingReporter = std::function<void(QWidget* over, const QString& processingId)>;

// The preview of a message the server prepared: the original, the processed
// version when there is one, and the choices. A tap outside does not close it.
class OutgoingPreviewDialog : public QDialog {
    Q_OBJECT

public:
    // The report action is offered only with a reporter, a result and a processing id.
    OutgoingPreviewDialog(const OutgoingPreview& preview, ProcessingReporter report, QWidget* parent = nullptr);

    std::optional<OutgoingChoice> choice() const { return m_choice; }

private:
    void choose(OutgoingChoice choice);

    std::optional<OutgoingChoice> m_choice;
};

// Shows the preview and waits for the answer; nothing when it was closed.
// Coroutine: may resume after parent is gone.
QCoro::Task<std::optional<OutgoingChoice>> showOutgoingPreview(QWidget* parent, OutgoingPreview preview,
                                                               ProcessingReporter report);

}  // namespace tarvo
