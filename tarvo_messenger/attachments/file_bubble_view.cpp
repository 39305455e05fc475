/*
 * Builds the widgets of a file message once and then shows, hides and refills them from the
 * controller's state. Clicks go to the controller, its stateChanged signal comes back to render(),
 * and render() alone decides what is visible. Being shown, or a key change after a failure, asks
 * the controller for another refresh(). The picture preview is the exception among the widgets: it
 * is created and deleted as previewable bytes come and go, and a click on it opens the large
 * viewer.
 */
#include "tarvo_messenger/attachments/file_bubble_view.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/attachments/file_bubble_controller.h"
#include "tarvo_messenger/attachments/file_export.h"
#include "tarvo_messenger/attachments/file_rules.h"
#include "tarvo_messenger/attachments/image_viewer.h"
#include "tarvo_messenger/bubbles/key_steps.h"
#include "tarvo_messenger/dh_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/posts/picture_headers.h"
#include "tarvo_messenger/shell/navigator.h"
#include "tarvo_messenger/theme/components.h"
#include "tarvo_messenger/theme/dialog_action_row.h"

namespace tarvo {

namespace {

// Takes both pointers as parameters, which live in the coroutine frame, so the push does not
// depend on the bubble that asked for it.
QCoro::Task<void> pushPage(Navigator* navigator, QWidget* page) {
    co_await navigator->push(page);
}

}  // namespace

FileBubbleView::FileBubbleView(BubbleContext context, nlohmann::ordered_json message, bool autoImages, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("fileBubble"));
    FileActions actions;
    // An action can outlast the bubble. The QPointer turns null then instead of dangling, and both
    // export functions accept a null context.
    QPointer<FileBubbleView> self(this);
    // Not a coroutine itself: it returns the task of confirmFileExport(), whose frame holds its
    // own copies of the arguments, so the capture need not outlive the call.
    actions.confirmExport = [self](bool sealed, bool open, std::optional<ChatMode> mode) {
        return confirmFileExport(self, sealed, open, mode);
    };
    actions.save = [self](QByteArray bytes, QString name) { return saveAttachment(self, std::move(bytes), name); };
    // May be empty; canOpenExternally() is then false and render() hides the open button.
    actions.open = m_context.openAttachment;
    // m_context.dh is dereferenced here and must not be null. The controller is a child of this
    // widget, so Qt deletes it along with the bubble.
    m_controller = new FileBubbleController(*m_context.dh, std::move(actions), autoImages, std::move(message), this);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_layout->addWidget(m_status);
    m_keys = new QPushButton(l10n::tr("s087"), this);
    m_keys->setObjectName(QStringLiteral("keysButton"));
    setButtonKind(m_keys, ButtonKind::Text, Icon::Key);
    m_layout->addWidget(m_keys, 0, Qt::AlignLeft);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("fileName"));
    m_name->setWordWrap(true);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_layout->addWidget(m_name);
    m_size = new QLabel(this);
    m_size->setObjectName(QStringLiteral("smallLabel"));
    m_layout->addWidget(m_size);
    m_progress = new QProgressBar(this);
    // The range 0 to 0 makes Qt show a moving busy bar, as the state carries no download progress,
    // only busy.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_layout->addWidget(m_progress);
    // In a narrow bubble the buttons wrap onto more lines rather than be cut off.
    auto* buttons = new DialogActionRow(DialogActionRow::Side::Start);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    m_open = new QPushButton(l10n::tr("file_open_external"), this);
    m_open->setObjectName(QStringLiteral("fileOpen"));
    setButtonKind(m_open, ButtonKind::Text, Icon::OpenInNew);
    m_view = new QPushButton(l10n::tr("file_view"), this);
    m_view->setObjectName(QStringLiteral("fileView"));
    setButtonKind(m_view, ButtonKind::Text, Icon::Image);
    m_save = new QPushButton(l10n::tr("file_save"), this);
    m_save->setObjectName(QStringLiteral("fileSave"));
    setButtonKind(m_save, ButtonKind::Text, Icon::Download);
    for (QPushButton* b : {m_open, m_view, m_save}) buttons->addWidget(b);
    m_layout->addLayout(buttons);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_layout->addWidget(m_error);

    connect(m_open, &QPushButton::clicked, m_controller, &FileBubbleController::openExternally);
    connect(m_view, &QPushButton::clicked, m_controller, &FileBubbleController::view);
    connect(m_save, &QPushButton::clicked, m_controller, &FileBubbleController::save);
    // The step is read at the click, not when connecting, so it belongs to the latest failure;
    // Keys stands in when none is set.
    connect(m_keys, &QPushButton::clicked, this, [this] {
        const std::optional<DhError::Kind> step = m_controller->state().keyStep;
        openKeys(this, m_context, step.value_or(DhError::Kind::Keys));
    });
    // Must come before the first refresh() below, which emits the Opening state during the call.
    connect(m_controller, &FileBubbleController::stateChanged, this, &FileBubbleView::render);
    // A descriptor that failed is opened again once the keys change (queued: the
    // change is still being made when it is announced); one that opened stays.
    connect(
        m_context.dh, &DhController::keysChanged, m_controller,
        [this] {
            // refresh() still compares the cache key, so an announcement that leaves the key as it
            // was does not repeat the failed attempt.
            if (m_controller->state().descriptor == FileBubbleState::Descriptor::Failed) m_controller->refresh();
        },
        Qt::QueuedConnection);
    m_controller->refresh();
}

FileBubbleView::~FileBubbleView() = default;

// When the key state is the same as at the last refresh(), showing the bubble costs only a
// comparison of cache keys.
void FileBubbleView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Unlocked keys or a newly pinned peer key open the descriptor again.
    m_controller->refresh();
}

// Redraws from the whole state and remembers nothing between calls but m_picture, so repeated
// calls do no harm. Until the descriptor is ready, the name, size, progress bar and action buttons
// stay hidden.
void FileBubbleView::render(const FileBubbleState& state) {
    using D = FileBubbleState::Descriptor;
    const bool ready = state.descriptor == D::Ready;
    m_status->setVisible(!ready);
    m_status->setText(state.descriptor == D::Opening ? QStringLiteral("…") : state.descriptorError);
    m_keys->setVisible(state.descriptor == D::Failed && state.keyStep.has_value());
    // The bytes decide here, not the name: state.picture only governs the view button and
    // automatic loading, so a saved file without a picture ending can still get a preview.
    const bool preview = ready && !state.bytes.isEmpty() && previewableImage(state.bytes);
    // An existing preview is kept; building it anew on each state change, such as busy going on
    // and off, would decode the picture again.
    if (preview && !m_picture) {
        m_picture = new AttachmentImage(
            state.bytes, "file_error", [this] { openViewer(); }, this);
        // Index 2 follows the status label (0) and the key button (1), which puts the picture
        // right above the name.
        m_layout->insertWidget(2, m_picture);
    } else if (!preview && m_picture) {
        // Deleting a widget also takes it out of its layout. The pointer is cleared so that a
        // later preview builds a new one.
        delete m_picture;
        m_picture = nullptr;
    }
    m_name->setVisible(ready);
    // Cuts the name at 2 * 360 = 720 pixels of text width; word wrap may then spread what is left
    // over several lines.
    m_name->setText(m_name->fontMetrics().elidedText(state.name, Qt::ElideRight, 2 * 360));
    m_size->setVisible(ready);
    m_size->setText(fileSize(state.displaySize));
    m_progress->setVisible(ready && state.busy);
    m_open->setVisible(ready && m_controller->canOpenExternally());
    m_view->setVisible(ready && state.bytes.isEmpty() && state.picture);
    m_save->setVisible(ready);
    // Mirrors the busy test in load(), which would ignore the click anyway.
    for (QPushButton* b : {m_open, m_view, m_save}) b->setEnabled(!state.busy);
    m_error->setVisible(!state.error.isEmpty());
    m_error->setText(state.error);
}

// The viewer gets its own bytes and title, so it can stay open after the bubble is gone. It
// becomes a page when there is a navigator and a separate window otherwise.
void FileBubbleView::openViewer() {
    auto* viewer = new ImageViewer(m_controller->state().bytes, m_controller->state().name);
    if (m_context.navigator) {
        // The navigator is the receiver and is captured instead of this, so going back works even
        // if the bubble was deleted meanwhile.
        connect(viewer, &ImageViewer::closed, m_context.navigator, [nav = m_context.navigator] { nav->pop(); });
        launch(m_context.navigator, pushPage(m_context.navigator, viewer), {});
    } else {
        // The window has no parent to delete it: closed leads to close(), and this attribute frees
        // it then.
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        connect(viewer, &ImageViewer::closed, viewer, &QWidget::close);
        viewer->resize(800, 600);
        viewer->show();
    }
}

}  // namespace tarvo
