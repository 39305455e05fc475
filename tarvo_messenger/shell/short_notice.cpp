/*
 * Shows a label as a direct child of the window, outside any layout, and lets a timer delete it.
 */
#include "tarvo_messenger/shell/short_notice.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace tarvo {

namespace {
constexpr int kNoticeMs = 4000;
constexpr int kNoticeMargin = 16;
constexpr int kNoticeMaxWidth = 560;
}  // namespace

void showShortNotice(QWidget* context, const QString& text) {
    if (!context) return;
    QWidget* window = context->window();
    auto* notice = new QLabel(text, window);
    notice->setObjectName(QStringLiteral("shortNotice"));
    // A snackbar: the theme draws the "notice" role.
    notice->setProperty("role", QStringLiteral("notice"));
    notice->setWordWrap(true);
    // A 400 px window gives min(560, 400 - 32) = 368, so a margin remains on both sides.
    notice->setMaximumWidth(std::min(kNoticeMaxWidth, window->width() - 2 * kNoticeMargin));
    notice->adjustSize();
    notice->move((window->width() - notice->width()) / 2, window->height() - notice->height() - kNoticeMargin);
    notice->show();
    notice->raise();
    // With the notice as the timer's context, nothing fires if the window deletes it first.
    QTimer::singleShot(kNoticeMs, notice, &QObject::deleteLater);
}

}  // namespace tarvo
