#include "tarvo_messenger/posts/fit_label.h"

#include <QTextDocument>
#include <cmath>

namespace tarvo {

FitLabel::FitLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
}

int FitLabel::naturalWidth() const {
    if (m_measuredText != text()) {
        QTextDocument document;
        document.setDefaultFont(font());
        document.setDocumentMargin(0);  // as QLabel lays its text out
        const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
        if (!rich) {
            document.setPlainText(text());
        } else {
            document.setHtml(text());
        }
        m_measuredText = text();
        // One pixel of slack: a rounded-down width would wrap the last word.
        m_measuredWidth = static_cast<int>(std::ceil(document.idealWidth())) + 1;
    }
    return m_measuredWidth;
}

QSize FitLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    const int width = naturalWidth() + extra;
    return {width, heightForWidth(width)};
}

}  // namespace tarvo
