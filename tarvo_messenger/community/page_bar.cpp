#include "tarvo_messenger/community/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include "tarvo_messenger/l10n.h"

namespace tarvo {

PageBar::PageBar(const QString& title, QWidget* parent)
    : QWidget(parent),
      m_back(new QToolButton(this)),
      m_title(new QLabel(title, this)),
      m_layout(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("pageBar"));
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    m_back->setToolTip(l10n::tr("key_back"));
    m_back->setAccessibleName(l10n::tr("key_back"));
    m_title->setObjectName(QStringLiteral("pageTitle"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_title->setFont(font);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(8);
    m_layout->addWidget(m_back);
    m_layout->addWidget(m_title, 1);
    connect(m_back, &QToolButton::clicked, this, &PageBar::backRequested);
}

void PageBar::addTrailing(QWidget* widget) {
    widget->setParent(this);
    m_layout->addWidget(widget);
}

}  // namespace tarvo
