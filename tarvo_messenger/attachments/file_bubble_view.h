#pragma once

#include <QWidget>
#include <nlohmann/json_fwd.hpp>

#include "tarvo_messenger/bubbles/bubble_context.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class AttachmentImage;
class FileBubbleController;
struct FileBubbleState;

// A file message: name, size, preview of a picture once its bytes are here,
// and the open, view and save buttons; renders FileBubbleController's state.
class FileBubbleView : public QWidget {
    Q_OBJECT

public:
    // autoImages: the chat shows pictures without a tap (never while pending).
    FileBubbleView(BubbleContext context, nlohmann::ordered_json message, bool autoImages, QWidget* parent = nullptr);
    ~FileBubbleView() override;

    FileBubbleController& controller() const { return *m_controller; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const FileBubbleState& state);
    void openViewer();

    BubbleContext m_context;
    FileBubbleController* m_controller = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_keys = nullptr;
    AttachmentImage* m_picture = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_size = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_view = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_error = nullptr;
};

}  // namespace tarvo
