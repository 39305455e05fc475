/*
 * Shows the pictures and videos of a post as widgets that fetch their content on request and
 * report a failure in a label beneath. The work runs in coroutines: a public entry point drops
 * repeated calls, the coroutine sets a busy flag, fetches through a MediaFetcher made for that
 * attempt, then clears the flag and calls render(), which sets the button from the fields. The
 * video view embeds a picture view for its poster, whose tap starts the video. A view can be
 * destroyed while its coroutine waits, so members are touched after a wait only once a QPointer
 * shows the view still exists.
 */
#include "tarvo_messenger/posts/post_media_view.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/method_channels.h"
#include "message_pipeline/async/launch.h"
#include "message_pipeline/errors.h"
#include "tarvo_messenger/attachments/file_export.h"
#include "tarvo_messenger/attachments/image_viewer.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/post_media.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

QLabel* smallLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("smallLabel"));
    label->setWordWrap(true);
    return label;
}

}  // namespace

PostImageView::PostImageView(BubbleContext context, QString src, QString alt, bool autoLoad,
                             std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_context(std::move(context)),
      m_src(std::move(src)),
      m_alt(std::move(alt)),
      m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("postImage"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(4);
    auto* altLabel = new QLabel(m_alt, this);
    altLabel->setWordWrap(true);
    altLabel->setVisible(!m_alt.isEmpty());
    m_layout->addWidget(altLabel);
    const std::optional<QUrl> external = externalImageUri(m_src);
    // An external source gets a host line and a button; an embedded one such as
    // "data:image/png;..." gets the button alone. For other sources m_button stays null, which
    // turns load() into a no-op.
    if (external || m_src.startsWith(u"data:image/")) {
        if (external) m_host = smallLabel(l10n::tr("s178", {external->host()}), this);
        if (m_host) m_layout->addWidget(m_host);
        m_button = new QPushButton(this);
        m_button->setObjectName(QStringLiteral("loadPicture"));
        setButtonKind(m_button, ButtonKind::Text, Icon::Image);
        connect(m_button, &QPushButton::clicked, this, &PostImageView::load);
        m_layout->addWidget(m_button, 0, Qt::AlignLeft);
    } else {
        m_layout->addWidget(smallLabel(l10n::tr("s181"), this));
    }
    m_error = smallLabel(l10n::tr("s176"), this);
    m_error->hide();
    m_layout->addWidget(m_error);
    render();
    // Runs from the event loop, after construction has finished; the call is dropped if the view
    // is destroyed first.
    if (autoLoad && m_button) QTimer::singleShot(0, this, &PostImageView::load);
}

PostImageView::~PostImageView() {
    // Child objects are deleted after this body, so a fetcher that m_fetcher still points to is
    // valid here.
    if (m_fetcher) m_fetcher->close();
}

QString PostImageView::error() const {
    return m_error->isVisible() ? m_error->text() : QString();
}

void PostImageView::load() {
    if (m_loading || !m_button) return;
    launch(this, loadNow(), {});
}

QCoro::Task<void> PostImageView::loadNow() {
    QPointer<PostImageView> self(this);
    m_loading = true;
    m_error->hide();
    render();
    auto* fetcher = new MediaFetcher(m_context.mediaNetwork, this);
    m_fetcher = fetcher;
    bool failed = false;
    try {
        QByteArray bytes = co_await fetchPostPicture(*fetcher, m_src);
        if (!self) co_return;
        m_bytes = std::move(bytes);
    } catch (const std::exception&) {
        // Sets only a local, because the view may already be gone when the exception arrives.
        failed = true;
    }
    if (!self) co_return;
    // The fetcher is a child of the view, so the check above covers it too. Without deleteLater()
    // each retry would leave one more behind until the view dies.
    fetcher->close();
    fetcher->deleteLater();
    m_loading = false;
    m_error->setVisible(failed);
    render();
}

void PostImageView::render() {
    if (!m_bytes.isEmpty() && !m_picture) {
        m_picture = new AttachmentImage(
            m_bytes, "s177", [this] { m_onTap ? m_onTap() : openViewer(); }, this);
        // Index 0 is the alt label, present in the layout even when hidden, so the picture lands
        // right below it.
        m_layout->insertWidget(1, m_picture);
    }
    // The button returns after a failed load, since m_bytes is still empty, and serves as the
    // retry.
    const bool offer = m_bytes.isEmpty() && m_button;
    if (m_host) m_host->setVisible(offer);
    if (m_button) {
        m_button->setVisible(offer);
        m_button->setEnabled(!m_loading);
        m_button->setText(l10n::tr(m_loading ? "s179" : "s180"));
    }
}

void PostImageView::openViewer() {
    auto* viewer = new ImageViewer(m_bytes, m_alt);
    if (m_context.navigator) {
        connect(viewer, &ImageViewer::closed, m_context.navigator, [nav = m_context.navigator] { nav->pop(); });
        // The pointers are passed as parameters because those are copied into the coroutine's
        // frame; captures would die with the temporary lambda while push() is still awaited.
        launch(m_context.navigator,
               [](Navigator* nav, QWidget* page) -> QCoro::Task<void> { co_await nav->push(page); }(m_context.navigator,
                                                                                                    viewer),
               {});
    } else {
        // Without a navigator the viewer is a parentless window, so it has to delete itself on
        // closing.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        connect(viewer, &ImageViewer::closed, viewer, &QWidget::close);
        viewer->resize(800, 600);
        viewer->show();
    }
}

PostVideoView::PostVideoView(BubbleContext context, QString url, QString alt, std::optional<QString> poster,
                             bool autoLoad, bool exportWarning, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_url(std::move(url)), m_exportWarning(exportWarning) {
    setObjectName(QStringLiteral("postVideo"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    if (poster) {
        layout->addWidget(new PostImageView(
            m_context, *poster, alt, autoLoad, [this] { open(); }, this));
    } else {
        auto* label = new QLabel(alt, this);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("openVideo"));
    setButtonKind(m_button, ButtonKind::Text, Icon::PlayArrow);
    connect(m_button, &QPushButton::clicked, this, &PostVideoView::open);
    layout->addWidget(m_button, 0, Qt::AlignLeft);
    m_error = smallLabel(QString(), this);
    m_error->hide();
    layout->addWidget(m_error);
    render();
}

PostVideoView::~PostVideoView() {
    if (m_fetcher) m_fetcher->close();
}

void PostVideoView::open() {
    // The poster's tap also arrives here, and disabling the button does not stop it.
    if (m_opening) return;
    launch(this, openNow(), {});
}

QCoro::Task<void> PostVideoView::openNow() {
    QPointer<PostVideoView> self(this);
    m_opening = true;
    m_error->hide();
    render();
    // Stays empty on success and when the user declines, so neither shows an error.
    QString failure;
    try {
        const bool yes = co_await confirmFileExport(this, m_exportWarning, true, std::nullopt);
        if (!self) co_return;
        if (yes) {
            auto* fetcher = new MediaFetcher(m_context.mediaNetwork, this);
            m_fetcher = fetcher;
            QByteArray bytes = co_await fetchPostVideo(*fetcher, m_url);
            if (!self) co_return;
            // Thrown to reach the handler below, so a missing opener gives the same message as a
            // "no_app" failure from the opener itself.
            if (!m_context.openAttachment) throw ChannelException(QString(), QStringLiteral("no_app"), QString());
            co_await m_context.openAttachment(std::move(bytes), QString::fromLatin1(kPostVideoFileName));
            if (!self) co_return;
        }
    } catch (const ChannelException& e) {
        failure = l10n::tr(e.code() == u"no_app" ? "file_no_app" : "file_error");
    } catch (const std::exception&) {
        failure = l10n::tr("file_error");
    }
    if (!self) co_return;
    // Null when the user declined before any fetcher was made.
    if (m_fetcher) {
        m_fetcher->close();
        m_fetcher->deleteLater();
    }
    // Cleared before render(), which reads it to enable the button again.
    m_opening = false;
    m_error->setText(failure);
    m_error->setVisible(!failure.isEmpty());
    render();
}

void PostVideoView::render() {
    m_button->setEnabled(!m_opening);
    m_button->setText(l10n::tr(m_opening ? "s179" : "file_open_external"));
}

}  // namespace tarvo
