// The windows driven in-process: DPI change, resizing with hosted content, the end of the
// message loop, the window class's lifetime, and the engine's share of the messages.

#include <gtest/gtest.h>

#include "tests/windows_host_wine/host_process.h"
#include "windows_host/engine/engine_project.h"
#include "windows_host/host_names.h"
#include "windows_host/window/engine_window.h"
#include "windows_host/window/win32_window.h"

namespace tarvo::windows_host::test {
namespace {

bool classRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info) != FALSE;
}

RECT windowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

void drainMessages() {
    MSG message;
    // PeekMessageW hands out WM_QUIT like other messages, so a quit left by an earlier test is
    // dropped here and the loop ends only when the queue is empty.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        DispatchMessageW(&message);
    }
}

TEST(Win32Window, DpiChangeMovesToTheSuggestedRectangle) {
    Win32Window window;
    ASSERT_TRUE(window.open(L"dpi", {10, 10, 640, 480}));
    // 960x720 is the opened 640x480 scaled by 144/96 = 1.5, and the origin differs from 10,10, so
    // both the move and the resize show.
    RECT suggested{100, 50, 100 + 960, 50 + 720};
    // A sent message is handled before the call returns, so the local rectangle outlives its use
    // and the new position can be read at once.
    SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    const RECT now = windowRect(window.handle());
    EXPECT_EQ(now.left, 100);
    EXPECT_EQ(now.top, 50);
    EXPECT_EQ(now.right - now.left, 960);
    EXPECT_EQ(now.bottom - now.top, 720);
}

TEST(Win32Window, HostedContentKeepsFillingTheClientArea) {
    Win32Window window;
    ASSERT_TRUE(window.open(L"content", {10, 10, 640, 480}));
    // Starts at 10x10 under the message-only window, as the stub engine's view does, so
    // hostContent has to change its parent and a matching size cannot be left over from creation.
    const HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(child, nullptr);
    window.hostContent(child);
    EXPECT_EQ(GetParent(child), window.handle());

    // One size above and one below the requested 640x480, so the content has to follow both
    // growing and shrinking.
    for (const SIZE size : {SIZE{800, 600}, SIZE{333, 222}}) {
        SetWindowPos(window.handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT client{};
        GetClientRect(window.handle(), &client);
        RECT content{};
        GetClientRect(child, &content);
        // Client rectangles start at 0,0, so right and bottom are the width and height.
        EXPECT_EQ(content.right, client.right) << size.cx;
        EXPECT_EQ(content.bottom, client.bottom) << size.cy;
    }
}

TEST(Win32Window, DestroyingPostsQuitOnlyWhenAsked) {
    for (const bool quitWhenClosed : {true, false}) {
        // A quit still queued from before would be counted as this pass's own.
        drainMessages();
        Win32Window window;
        ASSERT_TRUE(window.open(L"quit", {10, 10, 200, 100}));
        window.setQuitWhenClosed(quitWhenClosed);
        // Destroyed behind the object's back, as the system may do it; the object must then forget
        // its handle.
        DestroyWindow(window.handle());
        EXPECT_EQ(window.handle(), nullptr);
        MSG message{};
        // The filter admits WM_QUIT alone, so other queued messages cannot be taken for it.
        const bool quit = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        EXPECT_EQ(quit, quitWhenClosed);
        if (quit) {
            EXPECT_EQ(message.wParam, 0u);
        }
    }
}

// The final check needs every other window object in the process to be gone, since one left alive
// would keep the class registered.
TEST(Win32Window, ClassLivesWhileAnyWindowObjectDoes) {
    auto first = std::make_unique<Win32Window>();
    auto second = std::make_unique<Win32Window>();
    ASSERT_TRUE(first->open(L"one", {10, 10, 200, 100}));
    ASSERT_TRUE(second->open(L"two", {20, 20, 200, 100}));
    first.reset();
    EXPECT_TRUE(classRegistered());
    EXPECT_NE(second->handle(), nullptr);
    second.reset();
    EXPECT_FALSE(classRegistered());
}

class EngineWindowTest : public testing::Test {
protected:
    // Declared before m_recordVariable because members are initialised in order and the variable
    // is set from this path.
    const std::wstring m_record = freshRecordPath(L"window");
    ScopedEnvironment m_recordVariable{L"TARVO_STUB_RECORD", m_record};
};

TEST_F(EngineWindowTest, RefusedViewFailsTheOpenAndDestroysTheController) {
    ScopedEnvironment refuse(L"TARVO_STUB_REFUSE_VIEW", L"1");
    auto window = std::make_unique<EngineWindow>(engineProjectIn(kProjectFolder));
    EXPECT_FALSE(window->open(kMainWindowTitle, {10, 10, 640, 480}));
    // Released before the record is read, so the check holds whether the controller goes in the
    // failed open or with the object.
    window.reset();
    EXPECT_TRUE(contains(readRecord(m_record), "controller destroyed"));
}

TEST_F(EngineWindowTest, FontChangeReloadsTheEnginesFontsAndDestroyEndsTheEngine) {
    EngineWindow window(engineProjectIn(kProjectFolder));
    ASSERT_TRUE(window.open(kMainWindowTitle, {10, 10, 640, 480}));
    // Nothing has dispatched messages yet, so the stub's timer has not reported a first frame.
    EXPECT_FALSE(IsWindowVisible(window.handle()));
    EXPECT_FALSE(contains(readRecord(m_record), "fonts reloaded"));
    SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0);
    EXPECT_TRUE(contains(readRecord(m_record), "fonts reloaded"));

    DestroyWindow(window.handle());
    const auto record = readRecord(m_record);
    // Stops the test here, because back() on an empty record is undefined.
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record.back(), "controller destroyed");
    drainMessages();
}

}  // namespace
}  // namespace tarvo::windows_host::test
