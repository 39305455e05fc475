// Stand-in for the engine's Windows embedding in tests. It starts no application; it records
// what the host asks of it in the file named by TARVO_STUB_RECORD and is steered by:
//   TARVO_STUB_REFUSE_VIEW=1      the controller gets an engine but no view
//   TARVO_STUB_FIRST_FRAME_MS=N   the first frame is reported N ms after the callback is set
//   TARVO_STUB_DPI=N              every monitor reports N dots per inch

#include <windows.h>
// After windows.h, which it builds on.
#include <shellscalingapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "windows_host/engine/engine_embedding.h"
#include "windows_host/stub_engine/stub_record.h"

struct TarvoPluginRegistrar {
    // Lets a plug-in that holds only its registrar reach the engine's delegate list. The engine
    // owns the registrar, so this pointer does not outlive its target.
    TarvoEngine* engine = nullptr;
    std::string name;
};

struct TarvoView {
    // A plain handle: deleting the struct does not destroy the window, which
    // TarvoViewControllerDestroy does first.
    HWND window = nullptr;
};

struct TarvoEngine {
    // Held by pointer so that registrars keep their address when the vector grows; plug-ins may
    // store them, as the deep-link one does as its user value.
    std::vector<std::unique_ptr<TarvoPluginRegistrar>> registrars;
    // In order of registration, which is also the order in which they are offered messages.
    std::vector<std::pair<TarvoWindowMessageDelegate, void*>> delegates;
    TarvoNextFrameCallback nextFrame = nullptr;
    void* nextFrameUser = nullptr;
    // Borrowed from the controller; stays null when there is no view, and then no frame is ever
    // reported.
    TarvoView* view = nullptr;
};

struct TarvoViewController {
    // Declared before the view, so it is destroyed after it.
    std::unique_ptr<TarvoEngine> engine;
    std::unique_ptr<TarvoView> view;
};

namespace {

constexpr wchar_t kViewClassName[] = L"TarvoStubEngineView";
constexpr UINT_PTR kFrameTimer = 1;

void record(const std::string& line) {
    TarvoStubRecord(line.c_str());
}

// From the process environment rather than the run-time's copy, which SetEnvironmentVariable
// does not update (in-process tests steer the stub that way).
std::string environment(const char* name) {
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    // A value too long for the buffer makes the call return the size it needs, which is not below
    // 1024, so it counts as unset.
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

int environmentNumber(const char* name, int fallback) {
    const std::string value = environment(name);
    // The fallback covers only an unset or empty variable; text that is not a number gives 0 from
    // atoi.
    return value.empty() ? fallback : std::atoi(value.c_str());
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size includes the terminator because the length was passed as -1: "data" gives 5 and a
    // string of 4. Zero means failure and one an empty text.
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages that arrive during creation, since createViewWindow stores the pointer
    // only after CreateWindowExW returns.
    auto* engine = reinterpret_cast<TarvoEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_TIMER:
            if (wparam == kFrameTimer && engine != nullptr) {
                // Window timers repeat, so it is stopped before the callback runs and the frame is
                // reported once.
                KillTimer(window, kFrameTimer);
                // Cleared before the call, so a callback that asks for another frame does not have
                // its new request wiped afterwards.
                const TarvoNextFrameCallback callback = std::exchange(engine->nextFrame, nullptr);
                record("first frame");
                if (callback != nullptr) callback(engine->nextFrameUser);
                return 0;
            }
            break;
        case WM_SETFOCUS:
            record("view focused");
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            // The BeginPaint and EndPaint pair marks the area as painted; without it the system
            // would keep sending WM_PAINT.
            EndPaint(window, &paint);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND createViewWindow(TarvoEngine* engine, int width, int height) {
    // Runs once per process, since registering the same class again would fail; a failure is
    // remembered too, and every later view is then refused.
    static const bool registered = [] {
        WNDCLASSW viewClass{};
        viewClass.lpfnWndProc = &viewProcedure;
        viewClass.hInstance = GetModuleHandleW(nullptr);
        viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        viewClass.lpszClassName = kViewClassName;
        return RegisterClassW(&viewClass) != 0;
    }();
    if (!registered) return nullptr;
    // Parked under the message-only window until the host adopts it.
    const HWND window = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                        HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Ties the window to its engine, so the engine must outlive the window.
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine));
    return window;
}

}  // namespace

extern "C" {

void TarvoStubRecord(const char* line) {
    const std::string path = environment("TARVO_STUB_RECORD");
    if (path.empty()) return;
    // Opened in append mode and closed for every line, so tests can read the record while the host
    // still runs and the stub plug-ins add to the same file. If it cannot be opened, the line is
    // dropped.
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fputs(line, file);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

TarvoViewController* TarvoViewControllerCreate(int width, int height, const TarvoEngineProject* project) {
    record("controller " + std::to_string(width) + "x" + std::to_string(height));
    record("project " + utf8(project->assetsPath) + "|" + utf8(project->icuDataPath) + "|" +
           utf8(project->applicationPath));
    // Recorded in the order given, one line each, so an empty argument still shows as a line.
    for (std::size_t i = 0; i < project->argumentCount; ++i) record(std::string("argument ") + project->arguments[i]);

    auto controller = std::make_unique<TarvoViewController>();
    controller->engine = std::make_unique<TarvoEngine>();
    if (environmentNumber("TARVO_STUB_REFUSE_VIEW", 0) != 0) {
        record("view refused");
        // The controller is returned, not null, so the host has to ask for the view to notice the
        // failure and must still destroy the controller.
        return controller.release();
    }
    const HWND window = createViewWindow(controller->engine.get(), width, height);
    // A window that could not be created leaves the same state as a refused view: an engine and a
    // null view.
    if (window != nullptr) {
        controller->view = std::make_unique<TarvoView>();
        controller->view->window = window;
        controller->engine->view = controller->view.get();
    }
    return controller.release();
}

void TarvoViewControllerDestroy(TarvoViewController* controller) {
    if (controller == nullptr) return;
    record("controller destroyed");
    // The host's window may have taken the view down with it as its child, hence the IsWindow
    // check. The window goes before the delete because its procedure reads the engine.
    if (controller->view && IsWindow(controller->view->window)) DestroyWindow(controller->view->window);
    delete controller;
}

TarvoEngine* TarvoViewControllerGetEngine(TarvoViewController* controller) {
    return controller->engine.get();
}

TarvoView* TarvoViewControllerGetView(TarvoViewController* controller) {
    // Null after a refusal; callers must check before TarvoViewGetNativeWindow, which dereferences
    // it.
    return controller->view.get();
}

void* TarvoViewGetNativeWindow(TarvoView* view) {
    return view->window;
}

int TarvoViewControllerHandleTopLevelMessage(TarvoViewController* controller, void* window, unsigned message,
                                             uintptr_t wparam, intptr_t lparam, intptr_t* result) {
    // The first delegate that returns non-zero ends the search and its result stands. A delegate
    // must not register another one during this loop, as the vector could reallocate under it.
    for (const auto& [delegate, user] : controller->engine->delegates) {
        if (delegate(window, message, wparam, lparam, result, user)) return 1;
    }
    return 0;
}

void TarvoViewControllerForceRedraw(TarvoViewController* controller) {
    record("redraw");
    // Only marks the view for repainting; the WM_PAINT comes later through the message loop.
    if (controller->view) InvalidateRect(controller->view->window, nullptr, TRUE);
}

void TarvoEngineSetNextFrameCallback(TarvoEngine* engine, TarvoNextFrameCallback callback, void* user) {
    record("next frame callback");
    // Replaces a request still pending, and SetTimer with the same id restarts the wait.
    engine->nextFrame = callback;
    engine->nextFrameUser = user;
    // Even with a delay of 0 the callback comes from a dispatched WM_TIMER, never from inside this
    // call, so the caller can finish its set-up first.
    if (engine->view != nullptr) {
        SetTimer(engine->view->window, kFrameTimer,
                 static_cast<UINT>(environmentNumber("TARVO_STUB_FIRST_FRAME_MS", 0)), nullptr);
    }
}

void TarvoEngineReloadSystemFonts(TarvoEngine*) {
    record("fonts reloaded");
}

TarvoPluginRegistrar* TarvoEngineGetRegistrarForPlugin(TarvoEngine* engine, const char* pluginName) {
    record(std::string("registrar ") + pluginName);
    // Made anew on every call, even for a name already asked for, and kept until the engine is
    // deleted.
    auto registrar = std::make_unique<TarvoPluginRegistrar>();
    registrar->engine = engine;
    registrar->name = pluginName;
    engine->registrars.push_back(std::move(registrar));
    return engine->registrars.back().get();
}

unsigned TarvoGetDpiForMonitor(void* monitor) {
    const int injected = environmentNumber("TARVO_STUB_DPI", 0);
    // Zero, a negative number or text that is not a number falls through to the monitor's real
    // value, and 96 is the answer if that query fails.
    if (injected > 0) return static_cast<unsigned>(injected);
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) return 96;
    return dpiY;
}

void TarvoEngineResyncOutputStreams(void) {}

void TarvoRegistrarAddWindowMessageDelegate(TarvoPluginRegistrar* registrar, TarvoWindowMessageDelegate delegate,
                                            void* user) {
    registrar->engine->delegates.emplace_back(delegate, user);
}

void TarvoRegistrarSendMessage(TarvoPluginRegistrar*, const char* channel, const uint8_t* data, size_t size) {
    // Built from pointer and size because the data need not end in NUL; a link "x" on the
    // deep-link channel is recorded as "channel tarvo/deep_links x".
    record(std::string("channel ") + channel + " " + std::string(reinterpret_cast<const char*>(data), size));
}

}  // extern "C"
