#pragma once

#include <QCoroFwd>
#include <QDialog>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarvo {

// Below 700 x 600 logical pixels a key or password flow is a full page, from
// there on a dialog.
bool isCompactWindow(QSize windowSize);

// Opens dialog with open() and waits until it is finished; a dialog destroyed
// before (its parent went) answers Rejected. Never a nested event loop.
QCoro::Task<int> openDialog(QDialog* dialog);

// The frame of every key and password flow: a title bar with a back arrow, a
// busy bar, the flow's body and one bottom action. Its shape follows the host
// window's size at every change: a plain page when compact, else a 580 x 720
// box with rounded corners.
class KeyFlowFrame : public QWidget {
    Q_OBJECT
public:
    // hostWindow: the main window whose size decides the shape.
    explicit KeyFlowFrame(QWidget* hostWindow, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Takes ownership of body.
    void setBody(QWidget* body);
    // While busy: back and action disabled, the busy bar shown.
    void setBusy(bool busy);
    // None: no bottom action at all.
    void setAction(std::optional<QString> label);
    // A shown action can also wait for a condition (a ticked box); busy
    // disables it regardless.
    void setActionEnabled(bool enabled);
    bool isCompact() const { return m_compact; }

Q_SIGNALS:
    void backRequested();
    void actionTriggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateShape();

    QWidget* m_hostWindow;
    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QProgressBar* m_progress = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QPushButton* m_action = nullptr;
    bool m_compact = true;
    bool m_busy = false;
    bool m_actionEnabled = true;
};

// A flow in a KeyFlowFrame; refuses to close while busy.
class KeyFlowDialog : public QDialog {
    Q_OBJECT
public:
    explicit KeyFlowDialog(QWidget* hostWindow, QWidget* parent = nullptr);

    KeyFlowFrame* frame() const { return m_frame; }
    void setBusy(bool busy);
    void reject() override;

protected:
    // Enter belongs to the focused control: a field moves on or drops the
    // focus, a focused button presses itself; it never runs the bottom action.
    void keyPressEvent(QKeyEvent* event) override;

private:
    KeyFlowFrame* m_frame;
    bool m_busy = false;
};

// Shows flow by the dialog-or-page rule of context's window and waits for its
// result. The shape of the route stays what it was opened as.
QCoro::Task<int> showKeyFlow(QWidget* context, KeyFlowDialog* flow);

// A localisation key of the error, or none when the text is valid.
using FieldValidator = std::function<std::optional<QString>(const QString&)>;

// A labelled single-line field of a flow's form, with its error below (at
// most 3 lines). It validates once the user has typed, and on validateKeyForm.
class KeyTextField : public QWidget {
    Q_OBJECT
public:
    // last: the form's last input; Enter then only drops the focus.
    KeyTextField(QString labelKey, FieldValidator validator, bool last, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QString text() const;
    // Shows the error (if any); true when valid.
    bool validate();
    // Empties the field and hides its error, as if never edited.
    void reset();
    std::optional<QString> errorKey() const { return m_errorKey; }

protected:
    QLineEdit* m_edit = nullptr;

private:
    void showError();

    QString m_labelKey;
    FieldValidator m_validator;
    bool m_last;
    QLabel* m_label = nullptr;
    QLabel* m_error = nullptr;
    std::optional<QString> m_errorKey;
};

// An obscured password field with a show/hide toggle, which keeps itself in
// view while it has the focus (also when the window changes size).
class KeyPasswordField : public KeyTextField {
    Q_OBJECT
public:
    KeyPasswordField(QString labelKey, FieldValidator validator, bool last, QWidget* parent = nullptr);

    bool isObscured() const { return m_obscured; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setObscured(bool obscured);
    void scheduleReveal();

    QToolButton* m_toggle = nullptr;
    bool m_obscured = true;
};

// Validates every field (each shows its error); when one is invalid, focuses
// the first such in the given order, scrolls it to 30 % of its scroll area
// after this frame, and answers false.
bool validateKeyForm(const QList<KeyTextField*>& fields);

// Scrolls every scroll area around widget so that it stands at alignment
// (0 = top) of the viewport, animated over durationMs when above zero.
void revealInScrollAreas(QWidget* widget, double alignment, int durationMs);

}  // namespace tarvo
