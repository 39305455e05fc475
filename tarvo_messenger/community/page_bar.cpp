/*
 * Lays out a page's top bar as one row: back button, stretching title, then trailing widgets in
 * the order they were added. The whole title is kept apart from the label and cut anew at each
 * resize, so a bar that grows again shows more of it.
 */
#include "tarvo_messenger/community/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

namespace {
constexpr int kBarHeight = 64;
}  // namespace

PageBar::PageBar(const QString& title, QWidget* parent)
    : QWidget(parent),
      m_back(makeIconButton(Icon::ArrowBack, "key_back", QStringLiteral("back"), this)),
      m_title(new QLabel(title, this)),
      m_layout(new QHBoxLayout(this)),
      m_fullTitle(title) {
    setObjectName(QStringLiteral("pageBar"));
    setMinimumHeight(kBarHeight);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    setTextStyle(m_title, TextStyle::TitleLarge);
    // The text's own width is ignored, so a long title cannot force the page wider and the label
    // takes just the space left over.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setToolTip(title);
    m_layout->setContentsMargins(4, 4, 4, 4);
    m_layout->setSpacing(4);
    m_layout->addWidget(m_back);
    m_layout->addWidget(m_title, 1);
    connect(m_back, &QToolButton::clicked, this, &PageBar::backRequested);
}

void PageBar::addTrailing(QWidget* widget) {
    widget->setParent(this);
    m_layout->addWidget(widget);
}

void PageBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // One line, cut with an ellipsis; the tooltip keeps the whole title.
    m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, m_title->width()));
}

}  // namespace tarvo
