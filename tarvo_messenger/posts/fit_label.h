#pragma once

#include <QFont>
#include <QLabel>
#include <memory>
#include <vector>

class QTextDocument;

namespace tarvo {

// A word-wrapping rich-text label that asks for the width its text needs on
// one line, not QLabel's guess for wrapped text (about a third of that), so
// the bubble around it can grow with the text up to its cap and wrap beyond.
// A rich text is measured on a document of its own that keeps its heights by
// width: QLabel lays its text out again on every size query (several times
// per layout pass, six for its minimum size), which for a long post costs
// far more than a frame. Nor does it lay its text out again when only its
// height changes (QLabel does on every resize), since its lines stay the same.
class FitLabel : public QLabel {
    Q_OBJECT

public:
    explicit FitLabel(QWidget* parent = nullptr);
    ~FitLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    bool isRich() const;
    // The measuring document, set up again when the text, its format or the
    // font changed since the last query (QLabel::setText is not virtual).
    QTextDocument& measured() const;
    int naturalWidth() const;
    // Horizontal and vertical room around the text.
    QSize extra() const;

    mutable std::unique_ptr<QTextDocument> m_document;
    mutable QString m_measuredText;
    mutable QFont m_measuredFont;
    mutable bool m_measuredRich = false;
    // Text widths in pixels; -1 until measured.
    mutable int m_naturalWidth = -1;
    mutable int m_naturalHeight = -1;
    mutable int m_minimumWidth = -1;
    // Heights by text width, the latest first; a few widths cover a layout
    // pass and a window being resized.
    mutable std::vector<std::pair<int, int>> m_heights;
};

}  // namespace tarvo
