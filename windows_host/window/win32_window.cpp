/*
 * Wraps one Win32 window in an object and routes its messages to virtual handlers. The object's
 * address travels through CreateWindowExW into the window's user data, where windowProcedure finds
 * it for later messages. Derived classes hook in through onCreated, onDestroying and
 * handleMessage. A process-wide count of objects decides when the shared window class may be
 * unregistered, so objects and their windows belong on one thread.
 */
#include "windows_host/window/win32_window.h"

#include <windows.h>

#include <type_traits>

#include "windows_host/engine/engine_embedding.h"
#include "windows_host/host_names.h"
#include "windows_host/window/title_bar_theme_windows.h"

namespace tarvo::windows_host {
namespace {

// The header declares these types without windows.h; a mismatch would break the window procedure's
// signature and the handle passing, so it stops the build here.
static_assert(std::is_same_v<WindowHandle, HWND> && std::is_same_v<WordParam, WPARAM> &&
              std::is_same_v<LongParam, LPARAM> && std::is_same_v<MessageResult, LRESULT>);

// Shared by every window object of the process; the class lives while any object does.
int liveWindowCount = 0;
bool windowClassRegistered = false;

void registerWindowClass() {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::windowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kIconResourceId));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;  // the engine's view paints everything
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);
}

// Inside WM_DESTROY the window still exists and the system refuses; the flag then stays set
// so that teardown, after the window is gone, unregisters for real.
void unregisterWindowClassWhenUnused() {
    if (liveWindowCount != 0 || !windowClassRegistered) return;
    if (UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) windowClassRegistered = false;
}

// Scales the title bar and borders with the DPI; the entry is missing before Windows 10 1607.
void enableNonClientDpiScaling(HWND window) {
    // This load only adds a reference to the module, which FreeLibrary below gives back.
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (user32 == nullptr) return;
    using EnableFunction = BOOL(WINAPI*)(HWND);
    if (FARPROC entry = GetProcAddress(user32, "EnableNonClientDpiScaling")) {
        reinterpret_cast<EnableFunction>(reinterpret_cast<void*>(entry))(window);
    }
    FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() {
    ++liveWindowCount;
}

Win32Window::~Win32Window() {
    // Counted down before teardown, so that the last object sees zero there and unregisters the
    // class. With two objects alive, destroying one leaves 1 and the class stays.
    --liveWindowCount;
    teardown();
}

bool Win32Window::open(const std::wstring& title, const PixelRect& logical) {
    // Opening again replaces the earlier window. This object is still counted, so the class
    // survives for reuse.
    teardown();
    if (!windowClassRegistered) {
        registerWindowClass();
        windowClassRegistered = true;
    }
    // The unscaled origin picks the monitor, and the nearest one is returned even for a point off
    // every screen.
    const HMONITOR monitor = MonitorFromPoint(POINT{logical.x, logical.y}, MONITOR_DEFAULTTONEAREST);
    const PixelRect placement = scaleToDpi(logical, TarvoGetDpiForMonitor(monitor));
    // Passing this as the last argument is what lets WM_NCCREATE link the window to the object.
    // Handlers already run during this call, before onCreated.
    const HWND window =
        CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, placement.x, placement.y,
                        placement.width, placement.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) return false;
    applyTitleBarTheme(window);
    // When this yields false the window still exists; it goes with the next teardown or the
    // destructor.
    return onCreated();
}

// Derived classes release what depends on the window first, while it still exists. Safe to repeat:
// with no handle left, the destroy step is skipped.
void Win32Window::teardown() {
    onDestroying();
    if (m_handle != nullptr) {
        const HWND window = m_handle;
        // DestroyWindow sends WM_DESTROY before it returns, so handleMessage runs nested inside
        // it; the handle is cleared beforehand and kept only in the local copy.
        m_handle = nullptr;
        DestroyWindow(window);
    }
    unregisterWindowClassWhenUnused();
}

void Win32Window::hostContent(WindowHandle child) {
    m_content = child;
    SetParent(child, m_handle);
    const PixelRect frame = clientRect();
    MoveWindow(child, frame.x, frame.y, frame.width, frame.height, TRUE);
    SetFocus(child);
}

void Win32Window::showNormal() {
    ShowWindow(m_handle, SW_SHOWNORMAL);
}

void Win32Window::setQuitWhenClosed(bool quitWhenClosed) {
    m_quitWhenClosed = quitWhenClosed;
}

// A client area starts at (0, 0), so the result carries just a size, in physical pixels for a
// DPI-aware process.
PixelRect Win32Window::clientRect() const {
    RECT rect{};
    GetClientRect(m_handle, &rect);
    return placementFromEdges(rect.left, rect.top, rect.right, rect.bottom);
}

MessageResult Win32Window::windowProcedure(WindowHandle window, unsigned message, WordParam wparam, LongParam lparam) {
    // Messages sent earlier than this one find no object in the user data and get the default
    // handling. This one gets it too, after the link is made, because creation continues only if
    // the reply is TRUE.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_handle = window;
    } else if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->handleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

MessageResult Win32Window::handleMessage(WindowHandle window, unsigned message, WordParam wparam, LongParam lparam) {
    switch (message) {
        case WM_DESTROY:
            // Also reached when the user closes the window; clearing the handle keeps a later
            // teardown from destroying it a second time.
            m_handle = nullptr;
            onDestroying();
            unregisterWindowClassWhenUnused();
            if (m_quitWhenClosed) PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            // Windows supplies the new window rectangle as edges already sized for the new DPI, so
            // no scaling is applied here.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            const PixelRect placement =
                placementFromEdges(suggested->left, suggested->top, suggested->right, suggested->bottom);
            SetWindowPos(window, nullptr, placement.x, placement.y, placement.width, placement.height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            // WM_SIZE arrives during creation too, before any child is hosted.
            if (m_content != nullptr) {
                const PixelRect frame = clientRect();
                MoveWindow(m_content, frame.x, frame.y, frame.width, frame.height, TRUE);
            }
            return 0;
        case WM_ACTIVATE:
            // Keyboard input goes to the focused window, so focus is handed on to the child.
            if (m_content != nullptr) SetFocus(m_content);
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            applyTitleBarTheme(m_handle);
            return 0;
        default:
            return DefWindowProcW(m_handle, message, wparam, lparam);
    }
}

bool Win32Window::onCreated() {
    return true;
}

void Win32Window::onDestroying() {}

}  // namespace tarvo::windows_host
