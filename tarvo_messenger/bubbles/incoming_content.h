#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class IncomingProcessing;
class ProcessingResult;

// An incoming message with the version server-side processing made of it:
// the plain message until a usable result exists, then the processed text
// under a label, with a button that switches between both versions.
// Watches the id while it exists.
class IncomingContent : public QWidget {
    Q_OBJECT

public:
    // Draws one version: (text, content type or none, processed).
    using Render = std::function<QWidget*(const QString& text, const std::optional<QString>& contentType,
                                          bool processed, QWidget* parent)>;

    IncomingContent(IncomingProcessing& processing, QString id, QString originalText, Render render,
                    QWidget* parent = nullptr);
    ~IncomingContent() override;

    bool showsProcessed() const;
    void toggle();

private:
    void update();

    IncomingProcessing& m_processing;
    QString m_id;
    QString m_originalText;
    Render m_render;
    std::shared_ptr<ProcessingResult> m_result;
    bool m_showOriginal = false;
    bool m_hasProcessed = false;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_label = nullptr;
    QWidget* m_body = nullptr;
    QPushButton* m_toggle = nullptr;
};

}  // namespace tarvo
