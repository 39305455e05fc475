#include "tarvo_messenger/posts/fit_label.h"

#include <QFontMetricsF>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// Widths a label keeps heights for.
constexpr std::size_t kKeptWidths = 4;
// Words measured for the minimum width, the longest in units first.
constexpr std::size_t kMeasuredWords = 8;
// The most a label asks for as its minimum width, in pixels.
constexpr int kMaxMinimumWidth = 160;

int ceiled(qreal value) {
    return static_cast<int>(std::ceil(value));
}

}  // namespace

FitLabel::FitLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
}

FitLabel::~FitLabel() = default;

bool FitLabel::event(QEvent* event) {
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // Past QLabel on purpose: it would mark its text for a new layout.
        if (resize->oldSize().width() == resize->size().width()) {
            return QFrame::event(event);  // NOLINT(bugprone-parent-virtual-call)
        }
    }
    return QLabel::event(event);
}

bool FitLabel::isRich() const {
    return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

QTextDocument& FitLabel::measured() const {
    const bool rich = isRich();
    if (!m_document || m_measuredText != text() || m_measuredFont != font() || m_measuredRich != rich) {
        m_document = std::make_unique<QTextDocument>();
        m_measuredText = text();
        m_measuredFont = font();
        m_measuredRich = rich;
        // As QLabel sets up its own document: no margin, word wrap.
        m_document->setDefaultFont(m_measuredFont);
        m_document->setDocumentMargin(0);
        QTextOption option = m_document->defaultTextOption();
        option.setWrapMode(QTextOption::WordWrap);
        m_document->setDefaultTextOption(option);
        if (rich) {
            m_document->setHtml(m_measuredText);
        } else {
            m_document->setPlainText(m_measuredText);
        }
        m_naturalWidth = -1;
        m_naturalHeight = -1;
        m_minimumWidth = -1;
        m_heights.clear();
    }
    return *m_document;
}

int FitLabel::naturalWidth() const {
    QTextDocument& document = measured();
    if (m_naturalWidth < 0) {
        document.setTextWidth(-1);  // one line per hard line break
        // One pixel of slack: a rounded-down width would wrap the last word.
        m_naturalWidth = ceiled(document.idealWidth()) + 1;
        m_naturalHeight = ceiled(document.size().height());
    }
    return m_naturalWidth;
}

QSize FitLabel::extra() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + 2 * margin(), margins.top() + margins.bottom() + 2 * margin()};
}

int FitLabel::heightForWidth(int width) const {
    if (!isRich()) return QLabel::heightForWidth(width);
    const QSize room = extra();
    const int textWidth = std::max(width - room.width(), 0);
    // Wide enough for every line unwrapped: the height is known.
    if (textWidth >= naturalWidth()) return m_naturalHeight + room.height();
    const auto kept = std::find_if(m_heights.begin(), m_heights.end(),
                                   [textWidth](const std::pair<int, int>& entry) { return entry.first == textWidth; });
    if (kept != m_heights.end()) {
        std::rotate(m_heights.begin(), kept, kept + 1);
        return m_heights.front().second + room.height();
    }
    QTextDocument& document = measured();
    document.setTextWidth(textWidth);
    const int height = ceiled(document.size().height());
    m_heights.insert(m_heights.begin(), {textWidth, height});
    if (m_heights.size() > kKeptWidths) m_heights.pop_back();
    return height + room.height();
}

QSize FitLabel::sizeHint() const {
    const int width = naturalWidth() + extra().width();
    return {width, heightForWidth(width)};
}

QSize FitLabel::minimumSizeHint() const {
    if (!isRich()) return QLabel::minimumSizeHint();
    // As QLabel: the widest word across, one line per hard line break down.
    // QLabel lays the text out at width 0 for the widest word; measuring the
    // longest words alone, each in its own font, costs a fraction of that.
    // Wider than kMaxMinimumWidth a word runs past the label's edge instead:
    // a minimum wider than its column squeezes the labels below it.
    const QSize room = extra();
    naturalWidth();
    if (m_minimumWidth < 0) {
        QTextDocument& document = measured();
        const QString plain = document.toPlainText();        // one character per position
        std::vector<std::pair<qsizetype, qsizetype>> words;  // start, length
        qsizetype start = 0;
        for (qsizetype i = 0; i <= plain.size(); ++i) {
            if (i < plain.size() && !plain[i].isSpace()) continue;
            if (i > start) words.emplace_back(start, i - start);
            start = i + 1;
        }
        const std::size_t longest = std::min<std::size_t>(words.size(), kMeasuredWords);
        std::partial_sort(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(longest), words.end(),
                          [](const auto& a, const auto& b) { return a.second > b.second; });
        qreal widest = 0;
        QTextCursor cursor(&document);
        for (std::size_t i = 0; i < longest; ++i) {
            const auto [at, length] = words[i];
            const QString word = plain.mid(at, length);
            for (qsizetype edge : {at + 1, at + length}) {
                cursor.setPosition(static_cast<int>(edge));
                const QFont font = cursor.charFormat().font().resolve(document.defaultFont());
                widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(word));
            }
        }
        m_minimumWidth = std::min({ceiled(widest), m_naturalWidth, kMaxMinimumWidth});
    }
    return QSize(m_minimumWidth, m_naturalHeight) + room;
}

}  // namespace tarvo
