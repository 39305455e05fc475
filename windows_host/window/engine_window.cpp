/*
 * Puts an engine's view inside a top-level window and ties their lifetimes together. After the
 * base class has created the window, onCreated starts the engine, hosts its view and leaves
 * showing the window to a frame callback. Messages go to the engine first and reach the base class
 * when it does not claim them.
 */
#include "windows_host/window/engine_window.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "windows_host/engine/engine_embedding.h"
#include "windows_host/engine/platform_plugins.h"

namespace tarvo::windows_host {
namespace {

void showOnFirstFrame(void* window) {
    static_cast<EngineWindow*>(window)->showNormal();
}

}  // namespace

void EngineWindow::ViewControllerDeleter::operator()(TarvoViewController* controller) const {
    TarvoViewControllerDestroy(controller);
}

EngineWindow::EngineWindow(EngineProject project) : m_project(std::move(project)) {}

// The base destructor calls teardown when this class's part is already gone, so its onDestroying
// call cannot reach the override; the controller has to be released before that.
EngineWindow::~EngineWindow() {
    m_viewController.reset();
}

bool EngineWindow::onCreated() {
    if (!Win32Window::onCreated()) return false;
    const PixelRect frame = clientRect();

    std::vector<const char*> arguments;
    arguments.reserve(m_project.arguments.size());
    for (const std::string& argument : m_project.arguments) arguments.push_back(argument.c_str());
    const TarvoEngineProject project{m_project.assetsPath.c_str(), m_project.icuDataPath.c_str(),
                                     m_project.applicationPath.c_str(), arguments.data(), arguments.size()};
    m_viewController.reset(TarvoViewControllerCreate(frame.width, frame.height, &project));
    if (!m_viewController) return false;

    TarvoEngine* engine = TarvoViewControllerGetEngine(m_viewController.get());
    TarvoView* view = TarvoViewControllerGetView(m_viewController.get());
    if (engine == nullptr || view == nullptr) return false;  // the controller is destroyed with the window

    registerPlatformPlugins(engine);
    hostContent(static_cast<WindowHandle>(TarvoViewGetNativeWindow(view)));
    // Stay hidden until the application has drawn, so the user never sees an empty frame.
    TarvoEngineSetNextFrameCallback(engine, &showOnFirstFrame, this);
    // A frame drawn before the callback was set would not show the window, so another is requested
    // afterwards.
    TarvoViewControllerForceRedraw(m_viewController.get());
    return true;
}

// Runs twice when teardown destroys an open window: directly, then again from WM_DESTROY. The
// second pass finds the pointer null.
void EngineWindow::onDestroying() {
    if (m_viewController) m_viewController.reset();
    Win32Window::onDestroying();
}

MessageResult EngineWindow::handleMessage(WindowHandle window, unsigned message, WordParam wparam, LongParam lparam) {
    // Still null for the messages CreateWindowExW sends, because onCreated runs after that call
    // returns.
    if (m_viewController) {
        intptr_t result = 0;
        if (TarvoViewControllerHandleTopLevelMessage(m_viewController.get(), window, message, wparam, lparam,
                                                     &result)) {
            return result;
        }
    }
    if (message == WM_FONTCHANGE && m_viewController) {
        TarvoEngineReloadSystemFonts(TarvoViewControllerGetEngine(m_viewController.get()));
    }
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

}  // namespace tarvo::windows_host
