/*
 * Sizes a scroll area to its content: the height hint is worked out from the content at a known
 * width, so setContentWidth has to come before the hint is read.
 */
#include "tarvo_messenger/theme/fitting_scroll_area.h"

#include <QLayout>

namespace tarvo {

FittingScrollArea::FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void FittingScrollArea::setWidget(QWidget* content) {
    content->setSizePolicy(content->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QScrollArea::setWidget(content);
}

void FittingScrollArea::setContentWidth(int width) {
    if (width == m_contentWidth) return;
    m_contentWidth = width;
    updateGeometry();
}

QSize FittingScrollArea::sizeHint() const {
    QSize hint = QScrollArea::sizeHint();
    const QWidget* content = widget();
    // Until a width is set, the viewport's current one is used.
    const int width = m_contentWidth > 0 ? m_contentWidth : viewport()->width();
    if (!content || width <= 0) return hint;
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    // The frame takes its width at the top and at the bottom.
    if (height > 0) hint.setHeight(height + 2 * frameWidth());
    return hint;
}

}  // namespace tarvo
