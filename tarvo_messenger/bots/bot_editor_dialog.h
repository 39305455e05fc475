#pragma once

#include <QCoroFwd>
#include <QList>
#include <QPointer>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "tarvo_messenger/bots/bot_editor_controller.h"
#include "tarvo_messenger/shell/request_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class ApiTransport;

// The bot editor: a dialog 480 wide whose form scrolls. Accepted once the
// server took the bot; reply() then holds the server's answer.
class BotEditorDialog : public RequestDialog {
    Q_OBJECT
public:
    BotEditorDialog(std::optional<BotRecord> bot, std::optional<ActionLink> link, ApiTransport& transport,
                    QList<BotChatChoice> chats, BotContextSource clientContext, QWidget* parent = nullptr);
    ~BotEditorDialog() override;

    BotEditorController& controller() const { return *m_controller; }
    // The server's reply once saved, else nullptr.
    const nlohmann::ordered_json* reply() const { return m_reply.get(); }

    // Releases the text inputs (the six processor inputs, name and webhook).
    void dispose();

private:
    struct Processor;
    std::unique_ptr<Processor> buildProcessor(BotDirection direction, QVBoxLayout* column);
    void render(const BotEditorState& state);
    void renderProcessor(const Processor& processor, const BotProcessorFields& fields, const BotEditorState& state);

    BotEditorController* m_controller;
    std::unique_ptr<nlohmann::ordered_json> m_reply;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_url = nullptr;
    QCheckBox* m_autoConnect = nullptr;
    QCheckBox* m_enabled = nullptr;
    QCheckBox* m_allowBots = nullptr;
    QList<std::pair<QString, QCheckBox*>> m_permissions;
    std::unique_ptr<Processor> m_incoming;
    std::unique_ptr<Processor> m_outgoing;
    QCheckBox* m_allPersonal = nullptr;
    QLabel* m_noPersonal = nullptr;
    QList<std::pair<QString, QCheckBox*>> m_personal;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};

// Opens the editor over context; the server's reply, or none when cancelled.
QCoro::Task<std::optional<nlohmann::ordered_json>> openBotEditor(QWidget* context, std::optional<BotRecord> bot,
                                                                 std::optional<ActionLink> link,
                                                                 ApiTransport& transport, QList<BotChatChoice> chats,
                                                                 BotContextSource clientContext);

}  // namespace tarvo
