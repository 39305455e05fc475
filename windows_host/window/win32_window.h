#pragma once

#include <string>

#include "windows_host/window/window_handle.h"
#include "windows_host/window/window_placement.h"

namespace tarvo::windows_host {

// A top-level window of the program's class: DPI-scaled placement, theme-following title bar,
// one hosted child window that fills it, and the end of the message loop when it is destroyed.
class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window, hidden, at the logical placement scaled to the DPI of the monitor
    // nearest the origin. False when the system refuses the window or onCreated fails.
    bool open(const std::wstring& title, const PixelRect& logical);
    // Runs onDestroying, destroys the window, and unregisters the class once no window object is left.
    void teardown();
    void hostContent(WindowHandle child);
    void showNormal();
    void setQuitWhenClosed(bool quitWhenClosed);
    PixelRect clientRect() const;
    WindowHandle handle() const { return m_handle; }

    // The window class's procedure (a WNDPROC).
    static MessageResult windowProcedure(WindowHandle window, unsigned message, WordParam wparam, LongParam lparam);

protected:
    virtual MessageResult handleMessage(WindowHandle window, unsigned message, WordParam wparam, LongParam lparam);
    virtual bool onCreated();
    virtual void onDestroying();

private:
    bool m_quitWhenClosed = false;
    WindowHandle m_handle = nullptr;
    WindowHandle m_content = nullptr;
};

}  // namespace tarvo::windows_host
