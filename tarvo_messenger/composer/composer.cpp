/*
 * Builds the message input row from Qt widgets and keeps it in step with a ComposerController.
 * Keys, text and cursor changes, clicks and menu actions go out as controller calls, the
 * asynchronous ones through launch(). State comes back through stateChanged into render(), which
 * replaces the text only when its revision differs from the one last shown. The text field is a
 * subclass that grows with its content and turns pasted pictures into files. The controller is
 * held by reference and used from event handlers, so it has to outlive the row.
 */
#include "tarvo_messenger/composer/composer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>

#include "message_pipeline/async/background.h"
#include "message_pipeline/async/launch.h"
#include "tarvo_messenger/composer/composer_controller.h"
#include "tarvo_messenger/l10n.h"
#include "tarvo_messenger/theme/components.h"

namespace tarvo {

namespace {

// Longer text scrolls inside the field instead of making it higher.
constexpr int kMaxLines = 5;

// Puts bytes already in memory behind a task, the form a ComposerFile's read callback must return.
// The parameter is by value, so the coroutine frame owns what it returns.
QCoro::Task<QByteArray> bytesOf(QByteArray bytes) {
    co_return bytes;
}

// A pasted picture that came without encoded bytes is encoded as PNG on a
// worker, never on the UI thread.
QCoro::Task<QByteArray> encodedPng(QImage image) {
    // The image is captured by value and the buffer lives on the worker, so nothing refers back to
    // the caller's frame. A save that writes nothing gives an empty array, which attachFile()
    // rejects by its size check.
    return runOnWorker<QByteArray>([image] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    });
}

// The text field: keys go to the controller first; pasted pictures are attached.
class ComposerTextField : public QPlainTextEdit {
public:
    ComposerTextField(ComposerController& controller, QWidget* parent)
        : QPlainTextEdit(parent), m_controller(controller) {
        // The layout sends this signal itself, so the height also follows text set by render(),
        // which blocks only the field's own signals.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitLines(); });
        fitLines();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        // The frame and the style sheet's padding, known only once laid out.
        const int chrome = height() - viewport()->height();
        // fitLines() sets a fixed height and so can cause another resize. Comparing with the
        // stored value ends that loop as soon as the frame and padding stay the same.
        if (viewport()->height() > 0 && chrome != m_chrome) {
            m_chrome = chrome;
            fitLines();
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        // A handled key stops here; otherwise the chord that sends or pastes would also act on the
        // text.
        if (route(event, true)) return;
        QPlainTextEdit::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        // The controller acts on key down only, but reports the release of such a chord as handled
        // too, so it is swallowed as well.
        if (route(event, false)) return;
        QPlainTextEdit::keyReleaseEvent(event);
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        m_composing = !event->preeditString().isEmpty();
        QPlainTextEdit::inputMethodEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        m_controller.setFocused(true);
        QPlainTextEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        m_controller.setFocused(false);
        QPlainTextEdit::focusOutEvent(event);
    }
    bool canInsertFromMimeData(const QMimeData* source) const override {
        // The base class looks for text only; without this a clipboard holding just a picture
        // would never reach insertFromMimeData().
        return source->hasImage() || QPlainTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData* source) override {
        // Encoded bytes are preferred because they go out unchanged, without another encoding. The
        // order decides when several are offered: PNG and JPEG together give "clipboard.png".
        static const std::pair<const char*, const char*> kPictureTypes[] = {
            {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"}};
        for (const auto& [type, extension] : kPictureTypes) {
            const QByteArray bytes = source->data(QLatin1String(type));
            if (bytes.isEmpty()) continue;
            attach(
                QStringLiteral("clipboard.") + QLatin1String(extension), [bytes] { return bytesOf(bytes); },
                bytes.size());
            return;
        }
        // Only a decoded picture is left. It is announced with length 1, the smallest that
        // attachFile() accepts. A null image ends the paste, and text offered beside it is not
        // inserted.
        if (source->hasImage()) {
            const QImage image = qvariant_cast<QImage>(source->imageData());
            if (image.isNull()) return;
            // The length is not known before encoding; the read checks it.
            attach(
                QStringLiteral("clipboard.png"), [image] { return encodedPng(image); }, 1);
            return;
        }
        QPlainTextEdit::insertFromMimeData(source);
    }

private:
    // One to five lines high.
    void fitLines() {
        // A plain text document measures its height in lines, not pixels: an empty one counts as
        // 1, and eight wrapped lines are cut to 5.
        const int lines = std::clamp(int(document()->size().height()), 1, kMaxLines);
        // +2: a line box may be taller than the font's line spacing.
        const int margins = 2 * int(document()->documentMargin()) + std::max(m_chrome, 0) + 2;
        // Until the chrome is measured, 24 pixels stand in for it. With 3 lines, a line spacing of
        // 16, a document margin of 4 and a chrome of 10, the height is 48 + 8 + 10 + 2 = 68.
        setFixedHeight(lines * fontMetrics().lineSpacing() + margins + (m_chrome < 0 ? 24 : 0));
    }

    bool route(QKeyEvent* event, bool down) {
        // The composing range is reduced to the cursor position, given as both start and end; -1
        // for both means that no composition is running.
        const int composing = m_composing ? textCursor().position() : -1;
        const auto action = m_controller.keyPressed(event->key(), event->modifiers(), down, composing, composing);
        return action == ComposerController::KeyAction::Handled;
    }
    // Nothing is read here. attachFile() calls read after its own checks, so a refused paste costs
    // no encoding.
    void attach(QString name, std::function<QCoro::Task<QByteArray>()> read, qint64 length) {
        ComposerFile file{std::move(name), length, std::move(read)};
        launch(&m_controller, m_controller.attachFile(ComposerController::AttachSource::Given, std::move(file)), {});
    }

    ComposerController& m_controller;
    bool m_composing = false;
    // -1 until a resize with a visible viewport has measured it.
    int m_chrome = -1;
};

QToolButton* iconButton(Icon icon, const char* name, QWidget* parent) {
    return makeIconButton(icon, nullptr, QLatin1String(name), parent);
}

}  // namespace

Composer::Composer(ComposerController& controller, QWidget* parent) : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("composer"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_options = iconButton(Icon::Tune, "composerOptions", this);
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_options);
    // Entries start without text; retranslate() fills them at the end of this constructor and
    // again on each language change. "Markdown" keeps its fixed label.
    m_attachEntry = m_menu->addAction(QString());
    m_pasteEntry = m_menu->addAction(QString());
    m_emojiEntry = m_menu->addAction(QString());
    m_attachEntry->setIcon(materialIcon(Icon::AttachFile));
    m_pasteEntry->setIcon(materialIcon(Icon::ContentPaste));
    m_emojiEntry->setIcon(materialIcon(Icon::EmojiEmotions));
    m_menu->addSeparator();
    m_markdown = m_menu->addAction(QStringLiteral("Markdown"));
    m_trim = m_menu->addAction(QString());
    m_signature = m_menu->addAction(QString());
    for (QAction* action : {m_markdown, m_trim, m_signature}) action->setCheckable(true);
    m_options->setMenu(m_menu);

    m_field = new ComposerTextField(controller, this);
    m_field->setObjectName(QStringLiteral("composerField"));
    m_field->setTabChangesFocus(true);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_attach = iconButton(Icon::AttachFile, "composerAttach", this);
    m_voice = iconButton(Icon::Mic, "composerVoice", this);
    m_send = iconButton(Icon::Send, "composerSend", this);
    // The filled send icon: on the primary colour.
    m_send->setProperty("kind", buttonKindName(ButtonKind::Filled));
    m_send->setIcon(materialIcon(Icon::Send, IconTone::OnPrimary));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(4);
    row->addWidget(m_options, 0, Qt::AlignBottom);
    row->addWidget(m_field, 1, Qt::AlignBottom);
    row->addWidget(m_attach, 0, Qt::AlignBottom);
    row->addWidget(m_voice, 0, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);

    // The lambdas copy this pointer. With the row as context object, the connections end when the
    // row is destroyed.
    ComposerController* c = &controller;
    connect(m_attachEntry, &QAction::triggered, this,
            [c] { launch(c, c->attachFile(ComposerController::AttachSource::Dialog), {}); });
    connect(m_pasteEntry, &QAction::triggered, this,
            [c] { launch(c, c->attachFile(ComposerController::AttachSource::Clipboard), {}); });
    connect(m_emojiEntry, &QAction::triggered, this, [this, c] {
        m_field->clearFocus();  // the sheet takes the focus and does not give it back
        launch(c, c->showEmoji(), {});
    });
    // triggered comes from the user's action only, not from setChecked(), so render() can set the
    // check marks without calling back into the controller.
    connect(m_markdown, &QAction::triggered, this, [c](bool on) { c->setMarkdown(on); });
    connect(m_trim, &QAction::triggered, this, [c](bool on) { c->setTrim(on); });
    connect(m_signature, &QAction::triggered, this, [c](bool on) { c->setSignature(on); });
    connect(m_attach, &QToolButton::clicked, this,
            [c] { launch(c, c->attachFile(ComposerController::AttachSource::Dialog), {}); });
    connect(m_voice, &QToolButton::clicked, this, [c] { launch(c, c->recordVoice(), {}); });
    connect(m_send, &QToolButton::clicked, this, [c] { launch(c, c->sendMessage(), {}); });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        const QTextCursor cursor = m_field->textCursor();
        m_controller.edit(m_field->toPlainText(), cursor.selectionStart(), cursor.selectionEnd());
    });
    // A cursor move without a text change has to be reported too, since the controller inserts
    // emoji and pasted text at the selection it was last told.
    connect(m_field, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        const QTextCursor cursor = m_field->textCursor();
        m_controller.edit(m_field->toPlainText(), cursor.selectionStart(), cursor.selectionEnd());
    });
    connect(&controller, &ComposerController::stateChanged, this, &Composer::render);
    connect(&controller, &ComposerController::focusRequested, this, [this] { m_field->setFocus(); });
    connect(&l10n::language(), &l10n::Language::changed, this, &Composer::retranslate);
    retranslate();
    // stateChanged tells of later changes only, so the state that already exists is drawn here
    // once.
    render(controller.state());
}

Composer::~Composer() = default;

QPlainTextEdit* Composer::textField() const {
    return m_field;
}

void Composer::setCallActive(bool active) {
    if (m_callActive == active) return;
    m_callActive = active;
    // The call flag is no part of ComposerState; drawing the unchanged state again applies it to
    // the voice button.
    render(m_controller.state());
}

void Composer::retranslate() {
    setIconButtonTooltip(m_options, l10n::tr("composer_options"));
    m_attachEntry->setText(l10n::tr("file_attach"));
    m_pasteEntry->setText(l10n::tr("file_paste"));
    m_emojiEntry->setText(l10n::tr("emoji"));
    m_trim->setText(l10n::tr("s104"));
    m_signature->setText(l10n::tr("s105"));
    m_field->setPlaceholderText(l10n::tr("s110"));
    const std::pair<QToolButton*, const char*> tips[] = {
        {m_attach, "file_attach"}, {m_voice, "s111"}, {m_send, "s112"}};
    for (const auto& [button, key] : tips) setIconButtonTooltip(button, l10n::tr(key));
}

void Composer::render(const ComposerState& state) {
    setVisible(state.open && state.canWrite);
    // Typed text comes back in the state under an unchanged revision and must not be set again, as
    // setPlainText() drops the undo history and moves the cursor. The shown revision starts at the
    // highest quint64, so the first render fills the field.
    if (state.textRevision != m_shownRevision) {
        // Text set by the controller is no edit of the user's.
        m_shownRevision = state.textRevision;
        const QSignalBlocker blocker(m_field);
        m_field->setPlainText(state.text);
        QTextCursor cursor = m_field->textCursor();
        const int end = int(state.text.size());
        // The first call places the anchor, the second moves the cursor and keeps it. For "hello",
        // 2 and 4 select "ll"; negative values put both at the end, 5.
        cursor.setPosition(std::clamp(state.selectionStart < 0 ? end : state.selectionStart, 0, end));
        cursor.setPosition(std::clamp(state.selectionEnd < 0 ? end : state.selectionEnd, 0, end),
                           QTextCursor::KeepAnchor);
        m_field->setTextCursor(cursor);
    }
    m_options->setEnabled(!state.sending);
    m_markdown->setChecked(state.markdown);
    m_trim->setChecked(state.trim);
    m_signature->setChecked(state.signature);
    // Missing rights hide a button, while a running send only disables it.
    m_attach->setVisible(state.canAttach);
    m_attach->setEnabled(!state.sending);
    m_voice->setVisible(state.canRecord);
    m_voice->setEnabled(!state.sending && !m_callActive);
    m_send->setEnabled(!state.sending);
}

}  // namespace tarvo
