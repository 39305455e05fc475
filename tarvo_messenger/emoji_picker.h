#pragma once

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QGridLayout;
class QToolButton;

namespace tarvo {

// The fixed set of 464 emoji in their order; 46 end with U+FE0F and five are
// sequences joined with U+200D.
const QStringList& emojiSet();

// The grid of the emoji set: as many 56-pixel columns as fit, 48-pixel rows.
class MessageEmojiPicker : public QWidget {
    Q_OBJECT

public:
    explicit MessageEmojiPicker(QWidget* parent = nullptr);

    int columns() const { return m_columns; }

Q_SIGNALS:
    void chosen(const QString& emoji);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut(int width);

    QGridLayout* m_grid = nullptr;
    QList<QToolButton*> m_cells;
    int m_columns = 0;
};

// Opens the emoji sheet over the bottom half of window; the chosen emoji, or
// nothing when dismissed. Coroutine: may resume after window is gone.
QCoro::Task<std::optional<QString>> showEmojiSheet(QWidget* window);

}  // namespace tarvo
