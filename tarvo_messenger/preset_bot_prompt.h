#pragma once

#include <QCoroFwd>
#include <QDialog>

#include "tarvo_messenger/preset_bot.h"
#include "tarvo_messenger/safety/legal_page.h"

namespace tarvo {

// The question before the preset bot is added: what it is, its webhook, the
// permissions it asks for, the legal links; Continue or Cancel.
class PresetBotPrompt : public QDialog {
    Q_OBJECT
public:
    PresetBotPrompt(const PresetBot& bot, UrlOpener openUrl, QWidget* parent = nullptr);

private:
    UrlOpener m_openUrl;
};

// The ask callback's answer: true only for Continue; false for Cancel, a
// dismissed prompt, or at once when context is already gone (or goes while
// it asks).
QCoro::Task<bool> askPresetBot(QWidget* context, PresetBot bot, UrlOpener openUrl);

}  // namespace tarvo
