#pragma once

#include <QWidget>

class QMenu;
class QPlainTextEdit;
class QToolButton;
class QAction;

namespace tarvo {

class ComposerController;
struct ComposerState;

// The composer row: options menu, text field, attach, voice and send buttons.
// Draws the controller's state and forwards input; the desktop keys go to
// the controller before the text field sees them.
class Composer : public QWidget {
    Q_OBJECT

public:
    explicit Composer(ComposerController& controller, QWidget* parent = nullptr);
    ~Composer() override;

    // A call is under way: no voice notes meanwhile.
    void setCallActive(bool active);
    QPlainTextEdit* textField() const;

private:
    void render(const ComposerState& state);
    void retranslate();

    ComposerController& m_controller;
    QToolButton* m_options = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_attachEntry = nullptr;
    QAction* m_pasteEntry = nullptr;
    QAction* m_emojiEntry = nullptr;
    QAction* m_markdown = nullptr;
    QAction* m_trim = nullptr;
    QAction* m_signature = nullptr;
    QPlainTextEdit* m_field = nullptr;
    QToolButton* m_attach = nullptr;
    QToolButton* m_voice = nullptr;
    QToolButton* m_send = nullptr;
    quint64 m_shownRevision = ~quint64(0);
    bool m_callActive = false;
};

}  // namespace tarvo
