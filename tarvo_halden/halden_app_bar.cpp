#include "tarvo_halden/halden_app_bar.h"

#include <QAction>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "tarvo_halden/halden_icons.h"
#include "tarvo_halden/halden_menu.h"
#include "tarvo_messenger/l10n.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kTitlePoints = 20;
constexpr int kSmallLabelScale = 85;  // per cent of the body text: the small label style
constexpr int kIconSize = 24;
constexpr int kBarHeight = 64;

QToolButton* iconButton(const QIcon& icon, const QString& tip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

}  // namespace

HaldenAppBar::HaldenAppBar(QList<QAction*> actions, bool showingList, std::function<void()> onBack, QString subtitle,
                           QString title, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_title(std::move(title)), m_subtitle(std::move(subtitle)) {
    setObjectName(u"haldenAppBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    setMinimumHeight(kBarHeight);
    const QColor iconColor = palette().color(QPalette::WindowText);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    if (!showingList) {
        m_back = iconButton(haldenIcon(HaldenIcon::Back, iconColor), l10n::tr("s082"), u"haldenBack"_s, this);
        connect(m_back, &QToolButton::clicked, this, [onBack = std::move(onBack)] {
            if (onBack) onBack();
        });
        layout->addWidget(m_back);
    } else {
        layout->addSpacing(12);
    }

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(u"haldenTitle"_s);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSize(kTitlePoints);
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    m_subtitleLabel = new QLabel(this);
    m_subtitleLabel->setObjectName(u"haldenSubtitle"_s);
    QFont smallFont = m_subtitleLabel->font();
    smallFont.setPointSizeF(smallFont.pointSizeF() * kSmallLabelScale / 100.0);
    m_subtitleLabel->setFont(smallFont);
    for (QLabel* label : {m_titleLabel, m_subtitleLabel}) {
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(m_titleLabel);
    titles->addWidget(m_subtitleLabel);
    layout->addLayout(titles, 1);

    m_menu = iconButton(haldenIcon(HaldenIcon::Menu, iconColor), l10n::tr("halden_menu"), u"haldenMenuButton"_s, this);
    connect(m_menu, &QToolButton::clicked, this, [this] {
        auto task = showHaldenMenu(this, m_title, m_actions);
        Q_UNUSED(task);  // never fails; ends when the sheet closes
    });
    layout->addWidget(m_menu);
    elide();
}

void HaldenAppBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void HaldenAppBar::elide() {
    // One line each, cut with an ellipsis; the full text stays in the tooltip.
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, m_titleLabel->width()));
    m_titleLabel->setToolTip(m_title);
    m_subtitleLabel->setText(
        m_subtitleLabel->fontMetrics().elidedText(m_subtitle, Qt::ElideRight, m_subtitleLabel->width()));
    m_subtitleLabel->setToolTip(m_subtitle);
}

}  // namespace tarvo
