#pragma once

#include <QWidget>
#include <optional>

#include "tarvo_messenger/composer/composer_state.h"

class QFont;
class QLabel;
class QPushButton;
class QToolButton;

namespace tarvo {

struct ChatEntry;

// What stands in the composer's place of a community the user cannot write
// to: a line for a channel member who may only read, else the join button.
class JoinLine : public QWidget {
    Q_OBJECT

public:
    explicit JoinLine(QWidget* parent = nullptr);
    // Shown only for an entry that cannot be written; busy disables the button.
    void render(const ChatEntry& entry, bool busy);

Q_SIGNALS:
    void joinRequested();

private:
    QLabel* m_readOnly = nullptr;
    QPushButton* m_join = nullptr;
};

// The text of a send that waits for the server-side preparation, with its
// clock and, while the preparation runs, the control back to editing.
class PreparationBubble : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 360;
    static constexpr int kMaxLines = 3;

    explicit PreparationBubble(QWidget* parent = nullptr);
    void render(bool visible, const QString& text, bool processing);

Q_SIGNALS:
    void cancelRequested();

private:
    QLabel* m_text = nullptr;
    QLabel* m_clock = nullptr;
    QToolButton* m_cancel = nullptr;
};

// The quote of a reply being written, above the composer, with its close button.
class ReplyPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 2;

    explicit ReplyPreview(QWidget* parent = nullptr);
    void render(const std::optional<ComposerQuote>& quote);

Q_SIGNALS:
    void closeRequested();

private:
    QLabel* m_author = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_close = nullptr;
};

// text cut to at most lines lines of width pixels in font, the last one
// ending in an ellipsis when text is longer.
QString elidedLines(const QFont& font, const QString& text, int width, int lines);

}  // namespace tarvo
