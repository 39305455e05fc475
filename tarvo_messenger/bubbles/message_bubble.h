#pragma once

#include <QCoroFwd>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "tarvo_messenger/bubbles/bubble_context.h"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace tarvo {

// One message of the timeline: the sender line, the body chosen by content
// type (voice note, file, location, processed or plain text, post), the
// reply button, the report menu and the send state. Own messages sit right
// in the primary container, others left; at most 360 px wide unless wide.
// Sealed bodies are opened through the key controller, whose cache answers
// a second bubble of the same message without opening it again.
class MessageBubble : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 360;

    MessageBubble(BubbleContext context, nlohmann::ordered_json message, QWidget* parent = nullptr);
    ~MessageBubble() override;

    bool mine() const { return m_mine; }
    bool pending() const { return m_pending; }

private:
    void buildBody(QVBoxLayout* column);
    QCoro::Task<void> openText();
    void showText(const QString& text);
    void showFailure(std::exception_ptr error);
    QWidget* renderText(const QString& text, const std::optional<QString>& contentType, bool processed,
                        QWidget* parent);
    void buildFooter(QVBoxLayout* column);

    BubbleContext m_context;
    std::unique_ptr<nlohmann::ordered_json> m_message;
    bool m_mine = false;
    bool m_pending = false;
    QFrame* m_frame = nullptr;
    QVBoxLayout* m_body = nullptr;
    QLabel* m_opening = nullptr;
};

}  // namespace tarvo
