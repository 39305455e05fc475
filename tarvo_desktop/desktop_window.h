#pragma once

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class QWidget;

class QWindow;

namespace tarvo {

// Control of the program's main window as the desktop host needs it; tests
// give the host a fake. Failures are exceptions.
class DesktopWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // While blocked, closing the window raises closeRequested instead.
    virtual void setCloseBlocked(bool blocked) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    // Size only; the position stays.
    virtual void resize(QSize size) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void restore() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    // Ends the window and with it the program's event loop.
    virtual void destroy() = 0;

Q_SIGNALS:
    void closeRequested();
    void focusGained();
    void focusLost();
    void minimized();
};

// One entry of the tray's context menu; a separator has no key.
struct TrayMenuItem {
    QString key;
    QString label;
    bool separator = false;
};

// The system tray icon with its context menu; tests give the host a fake.
class DesktopTray : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws when the desktop offers no tray.
    virtual void setIcon(const QString& path) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Replaces the context menu; returns the ids the tray gave the items, in order.
    virtual QList<int> setMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void popUpMenu() = 0;
    virtual void remove() = 0;

Q_SIGNALS:
    void primaryPressed();
    void secondaryPressed();
    void menuItemClicked(int id);
};

// The real main window: a top-level widget whose close button and minimising
// are watched through an event filter. The program has the focus while any of
// its windows is active, the main window or one of its dialogs (each a
// top-level window of its own).
class WidgetDesktopWindow : public DesktopWindow {
    Q_OBJECT
public:
    // window must outlive this object.
    explicit WidgetDesktopWindow(QWidget& window, QObject* parent = nullptr);

    void setCloseBlocked(bool blocked) override;
    void setTitle(const QString& title) override;
    void setMinimumSize(QSize size) override;
    void resize(QSize size) override;
    void show() override;
    void hide() override;
    void restore() override;
    void focus() override;
    void minimize() override;
    // Closes the window for good and emits ended(); the program ends there.
    void destroy() override;

Q_SIGNALS:
    void ended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFocusWindowChanged(QWindow* focus);
    // Whether focus is the main window or a window of one of its dialogs.
    bool owns(QWindow* focus) const;

    QWidget& m_window;
    bool m_closeBlocked = false;
};

}  // namespace tarvo
