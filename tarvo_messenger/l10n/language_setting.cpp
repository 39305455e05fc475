#include "tarvo_messenger/l10n/language_setting.h"

#include <QComboBox>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSignalBlocker>

#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kNameLength = 12;  // characters; the longest name, "Українська", has 10
}  // namespace

LanguageSetting::LanguageSetting(QWidget* parent) : QWidget(parent) {
    m_icon = iconLabel(Icon::Language, kIconSize, IconTone::OnSurfaceVariant, this);
    m_label = new QLabel(this);
    m_box = makeDropDown(this);
    m_box->setObjectName(QStringLiteral("languageChoice"));
    // Sized by a length, not by measuring every name: a name in another
    // script would load its font (Devanagari: a search through every font
    // on the system) before the first frame, for a list that opens later.
    m_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_box->setMinimumContentsLength(kNameLength);
    for (const auto& language : l10n::supportedLanguages()) m_box->addItem(language.name, language.code);
    m_label->setBuddy(m_box);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_icon);
    layout->addWidget(m_label);
    layout->addWidget(m_box, 1);

    connect(m_box, &QComboBox::activated, this, &LanguageSetting::chooseIndex);
    connect(&l10n::language(), &l10n::Language::changed, this, &LanguageSetting::render);
    render();
}

void LanguageSetting::render() {
    m_label->setText(l10n::tr("language"));
    const QSignalBlocker blocker(m_box);
    m_box->setCurrentIndex(m_box->findData(l10n::language().code()));
}

void LanguageSetting::chooseIndex(int index) {
    if (index < 0) return;
    launch(this, choose(m_box->itemData(index).toString()), &LanguageSetting::showFailure);
}

QCoro::Task<void> LanguageSetting::choose(QString code) {
    QPointer<LanguageSetting> self(this);
    QCoro::Task<void> selecting = l10n::selectLanguage(code);
    co_await std::move(selecting);
    if (!self) throw ClosedError();
    render();
}

void LanguageSetting::showFailure(std::exception_ptr) {
    // Show the language in effect again, which is the old one.
    render();
    Q_EMIT noticeRaised(l10n::tr("language_error"));
}

}  // namespace tarvo
