/*
 * Builds the bar once from the constructor's arguments: a back button if a chat is open, two
 * stacked labels and a menu button. The full title and subtitle stay in members, and elide()
 * writes shortened copies into the labels when the width changes. There are no setters, so a new
 * title or a switch between list and chat takes a new bar.
 */
#include "tarvo_halden/halden_app_bar.h"

#include <QAction>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "tarvo_halden/halden_menu.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/type_scale.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {

// The edition's title: 20 px bold, where Material's title-large is 22 px regular.
constexpr int kTitlePixels = 20;
constexpr int kBarHeight = 64;

}  // namespace

HaldenAppBar::HaldenAppBar(QList<QAction*> actions, bool showingList, std::function<void()> onBack, QString subtitle,
                           QString title, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_title(std::move(title)), m_subtitle(std::move(subtitle)) {
    setObjectName(u"haldenAppBar"_s);
    setAttribute(Qt::WA_StyledBackground);
    setMinimumHeight(kBarHeight);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    if (!showingList) {
        m_back = makeIconButton(Icon::ArrowBack, "s082", u"haldenBack"_s, this);
        connect(m_back, &QToolButton::clicked, this, [onBack = std::move(onBack)] {
            if (onBack) onBack();
        });
        layout->addWidget(m_back);
    } else {
        // The layout's left margin already gives 4 px, so the title starts kPageMargin from the
        // edge.
        layout->addSpacing(kPageMargin - 4);
    }

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(u"haldenTitle"_s);
    QFont titleFont = textStyleFont(TextStyle::TitleLarge, m_titleLabel->font());
    titleFont.setPixelSize(kTitlePixels);
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    m_subtitleLabel = new QLabel(this);
    m_subtitleLabel->setObjectName(u"haldenSubtitle"_s);
    setTextStyle(m_subtitleLabel, TextStyle::LabelSmall);
    m_subtitleLabel->setProperty("role", u"caption"_s);
    for (QLabel* label : {m_titleLabel, m_subtitleLabel}) {
        // Ignored lets a label become narrower than its text. Otherwise a long title would set the
        // bar's minimum width and never be cut.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(m_titleLabel);
    titles->addWidget(m_subtitleLabel);
    layout->addLayout(titles, 1);

    m_menu = makeIconButton(Icon::Menu, "halden_menu", u"haldenMenuButton"_s, this);
    connect(m_menu, &QToolButton::clicked, this, [this] {
        // Dropping a QCoro task does not cancel its coroutine, so the menu goes on after this
        // lambda returns.
        auto task = showHaldenMenu(this, m_title, m_actions);
        Q_UNUSED(task);  // never fails; ends when the sheet closes
    });
    layout->addWidget(m_menu);
    elide();
}

void HaldenAppBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout has already given the labels their new widths by now.
    elide();
}

// Cuts from the stored texts, not from what the labels show, so a wider bar gets back the
// characters a narrower one dropped.
void HaldenAppBar::elide() {
    // One line each, cut with an ellipsis; the full text stays in the tooltip.
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, m_titleLabel->width()));
    m_titleLabel->setToolTip(m_title);
    m_subtitleLabel->setText(
        m_subtitleLabel->fontMetrics().elidedText(m_subtitle, Qt::ElideRight, m_subtitleLabel->width()));
    m_subtitleLabel->setToolTip(m_subtitle);
}

}  // namespace tarvo
