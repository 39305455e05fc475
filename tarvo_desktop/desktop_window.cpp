/*
 * Drives a top-level widget for the desktop host and turns its window events into signals.
 * Commands go straight to the widget; closing and minimising come back through an event filter,
 * and focus changes through the application-wide signal. The close flag links the two directions,
 * deciding whether a close goes through or only raises closeRequested.
 */
#include "tarvo_desktop/desktop_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tarvo {

WidgetDesktopWindow::WidgetDesktopWindow(QWidget& window, QObject* parent) : DesktopWindow(parent), m_window(window) {
    m_window.installEventFilter(this);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &WidgetDesktopWindow::onFocusWindowChanged);
}

bool WidgetDesktopWindow::owns(QWindow* focus) const {
    if (!focus) return false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() != focus) continue;
        // A dialog is a top-level window, yet parentWidget still names the widget it was opened
        // for, so the climb from a dialog of the main window ends at m_window.
        for (QWidget* up = top; up; up = up->parentWidget()) {
            if (up == &m_window) return true;
        }
        return false;
    }
    return false;
}

void WidgetDesktopWindow::onFocusWindowChanged(QWindow* focus) {
    if (owns(focus)) {
        Q_EMIT focusGained();
        return;
    }
    // Moving between two of our windows can pass through "none" on the way;
    // only a focus that stays away is lost.
    QTimer::singleShot(0, this, [this] {
        // Asks for the focus window anew, since the one passed in may be out of date by this turn
        // of the event loop.
        if (!owns(QGuiApplication::focusWindow())) Q_EMIT focusLost();
    });
}

void WidgetDesktopWindow::setCloseBlocked(bool blocked) {
    m_closeBlocked = blocked;
}

void WidgetDesktopWindow::setTitle(const QString& title) {
    m_window.setWindowTitle(title);
}

void WidgetDesktopWindow::setMinimumSize(QSize size) {
    m_window.setMinimumSize(size);
}

void WidgetDesktopWindow::resize(QSize size) {
    m_window.resize(size);
}

void WidgetDesktopWindow::show() {
    m_window.show();
}

void WidgetDesktopWindow::hide() {
    m_window.hide();
}

void WidgetDesktopWindow::restore() {
    // Clears just the minimised bit, so a window that was maximised before comes back maximised.
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
}

void WidgetDesktopWindow::focus() {
    m_window.raise();
    m_window.activateWindow();
}

void WidgetDesktopWindow::minimize() {
    m_window.showMinimized();
}

void WidgetDesktopWindow::destroy() {
    // Must come before close(), whose event passes through eventFilter and would otherwise be
    // refused there.
    m_closeBlocked = false;
    m_window.close();
    Q_EMIT ended();
}

bool WidgetDesktopWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &m_window) return false;
    switch (event->type()) {
        case QEvent::Close:
            if (!m_closeBlocked) return false;
            // An ignored close event leaves the window open; returning true then keeps the widget
            // from handling the event itself.
            event->ignore();
            Q_EMIT closeRequested();
            return true;
        case QEvent::WindowStateChange:
            if (m_window.windowState() & Qt::WindowMinimized) Q_EMIT minimized();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace tarvo
