#pragma once

#include <QByteArray>
#include <QCoroFwd>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "tarvo_messenger/bubbles/bubble_context.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarvo {

class AttachmentImage;

// A picture of a post: its alt text, then the picture once loaded (a tap or
// the chat's automatic pictures), or the load button with the source's host.
// Every failure shows "s176"; a new load clears it.
class PostImageView : public QWidget {
    Q_OBJECT

public:
    // onTap: what a tap on the loaded picture does; empty opens the viewer.
    PostImageView(BubbleContext context, QString src, QString alt, bool autoLoad, std::function<void()> onTap,
                  QWidget* parent = nullptr);
    ~PostImageView() override;

    void load();
    bool isLoading() const { return m_loading; }
    bool hasPicture() const { return !m_bytes.isEmpty(); }
    QString error() const;

private:
    QCoro::Task<void> loadNow();
    void render();
    void openViewer();

    BubbleContext m_context;
    QString m_src;
    QString m_alt;
    std::function<void()> m_onTap;
    QByteArray m_bytes;
    bool m_loading = false;
    QPointer<MediaFetcher> m_fetcher;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_host = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_error = nullptr;
    AttachmentImage* m_picture = nullptr;
};

// A video link of a post: alt text or a poster picture, and a button that
// downloads the video (asking first when exportWarning) and opens it with the
// system's application; the video is never kept.
class PostVideoView : public QWidget {
    Q_OBJECT

public:
    PostVideoView(BubbleContext context, QString url, QString alt, std::optional<QString> poster, bool autoLoad,
                  bool exportWarning, QWidget* parent = nullptr);
    ~PostVideoView() override;

    void open();
    bool isOpening() const { return m_opening; }

private:
    QCoro::Task<void> openNow();
    void render();

    BubbleContext m_context;
    QString m_url;
    bool m_exportWarning;
    bool m_opening = false;
    QPointer<MediaFetcher> m_fetcher;
    QPushButton* m_button = nullptr;
    QLabel* m_error = nullptr;
};

}  // namespace tarvo
