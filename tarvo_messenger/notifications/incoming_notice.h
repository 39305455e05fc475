#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tarvo {

// The text of the notice about new messages: "s055" with the sender's name for
// one message, "s056" with the count for several.
QString incomingNoticeText(int count, const QString& senderName);

// Shows message at the bottom of context's window, queued after a notice
// already shown there; it closes by itself after a few seconds. "s066" closes
// it; "s057" closes it and then calls open.
void showIncomingNotice(QWidget* context, std::function<void()> open, const QString& message);

}  // namespace tarvo
