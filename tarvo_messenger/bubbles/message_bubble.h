#pragma once

#include <QCoroFwd>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/bubbles/bubble_context.h"
#include "tarvo_messenger/bubbles/bubble_layout.h"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace tarvo {

class BubbleTools;

// One message of the timeline: the sender line, the body chosen by content
// type (voice note, file, location, processed or plain text, post), the
// send state, and the message's actions (reply, share, copy, report) as
// flat buttons shown on hover or focus and as a context menu. Own messages
// sit right in the primary container, others left; a bubble grows with its
// content up to BubbleLayout's cap (360 px) and wraps beyond, unless wide.
// Sealed bodies are opened through the key controller, whose cache answers
// a second bubble of the same message without opening it again.
class MessageBubble : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = BubbleLayout::kMaxWidth;

    MessageBubble(BubbleContext context, nlohmann::ordered_json message, QWidget* parent = nullptr);
    ~MessageBubble() override;

    bool mine() const { return m_mine; }
    bool pending() const { return m_pending; }
    // A text that could not be opened is opened again: keys or pads may
    // have been unlocked since. Does nothing otherwise.
    void retryOpening();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildBody(QVBoxLayout* column);
    QCoro::Task<void> openText();
    void showText(const QString& text);
    void showFailure(std::exception_ptr error);
    QWidget* renderText(const QString& text, const std::optional<QString>& contentType, bool processed,
                        QWidget* parent);
    void buildFooter(QVBoxLayout* column);
    void buildTools();
    // The frame's width in a bubble `width` wide.
    int frameWidth(int width) const;
    void place();
    // Shows the tools while the pointer or the focus is on the bubble.
    void updateTools();
    void openMenu(const QPoint& globalPos);

    BubbleContext m_context;
    std::unique_ptr<nlohmann::ordered_json> m_message;
    bool m_mine = false;
    bool m_pending = false;
    QFrame* m_frame = nullptr;
    QVBoxLayout* m_body = nullptr;
    QLabel* m_opening = nullptr;
    // The failure to open the text and its key button; null unless shown.
    QLabel* m_failure = nullptr;
    QWidget* m_failureKeys = nullptr;
    BubbleTools* m_tools = nullptr;
    bool m_hovered = false;
};

}  // namespace tarvo
