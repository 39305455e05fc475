#include "tarvo_messenger/shell/short_notice.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace tarvo {

namespace {
constexpr int kNoticeMs = 4000;
constexpr int kNoticeMargin = 24;
constexpr int kNoticePadding = 12;
}  // namespace

void showShortNotice(QWidget* context, const QString& text) {
    if (!context) return;
    QWidget* window = context->window();
    auto* notice = new QLabel(text, window);
    notice->setObjectName(QStringLiteral("shortNotice"));
    notice->setProperty("role", QStringLiteral("notice"));
    notice->setMargin(kNoticePadding);
    notice->adjustSize();
    notice->move((window->width() - notice->width()) / 2, window->height() - notice->height() - kNoticeMargin);
    notice->show();
    notice->raise();
    QTimer::singleShot(kNoticeMs, notice, &QObject::deleteLater);
}

}  // namespace tarvo
