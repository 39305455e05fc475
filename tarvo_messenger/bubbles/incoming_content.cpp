/*
 * Shows a message's original text or its processed version, rebuilding the body whenever the
 * watched result changes or the user toggles. Both paths end in update, which reads m_result and
 * m_showOriginal and asks m_render for a new body.
 */
#include "tarvo_messenger/bubbles/incoming_content.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "tarvo_messenger/incoming_processing.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/processed_text.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

IncomingContent::IncomingContent(IncomingProcessing& processing, QString id, QString originalText, Render render,
                                 QWidget* parent)
    : QWidget(parent),
      m_processing(processing),
      m_id(std::move(id)),
      m_originalText(std::move(originalText)),
      m_render(std::move(render)) {
    setObjectName(QStringLiteral("incomingContent"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_label = new QLabel(l10n::tr("incoming_processed"), this);
    m_label->setObjectName(QStringLiteral("smallLabel"));
    m_layout->addWidget(m_label);
    m_toggle = new QPushButton(this);
    m_toggle->setObjectName(QStringLiteral("processingToggle"));
    setButtonKind(m_toggle, ButtonKind::Text);
    m_layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    connect(m_toggle, &QPushButton::clicked, this, &IncomingContent::toggle);
    // Must come before the first update, which already reads m_result.
    m_result = m_processing.watch(m_id);
    connect(m_result.get(), &ProcessingResult::changed, this, &IncomingContent::update);
    update();
}

// Pairs with watch in the constructor; m_processing must outlive this widget.
IncomingContent::~IncomingContent() {
    m_processing.unwatch(m_id);
}

bool IncomingContent::showsProcessed() const {
    return m_hasProcessed && !m_showOriginal;
}

void IncomingContent::toggle() {
    // The choice outlasts result changes: a new result arriving while the original is shown does
    // not switch back.
    m_showOriginal = !m_showOriginal;
    update();
}

void IncomingContent::update() {
    const std::optional<ProcessedText> processed = processedText(m_result->value());
    m_hasProcessed = processed.has_value();
    // Deleting the widget also takes it out of the layout, which leaves the label at 0 and the
    // toggle at 1; the new body inserted at 1 lands between them.
    delete m_body;
    if (processed && !m_showOriginal) {
        m_body = m_render(processed->text, processed->contentType, true, this);
    } else {
        m_body = m_render(m_originalText, std::nullopt, false, this);
    }
    m_layout->insertWidget(1, m_body);
    m_label->setVisible(m_hasProcessed);
    m_toggle->setVisible(m_hasProcessed);
    m_toggle->setText(l10n::tr(m_showOriginal ? "incoming_show_processed" : "incoming_show_original"));
}

}  // namespace tarvo
