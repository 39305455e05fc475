#pragma once

#include <memory>

#include "windows_host/engine/engine_project.h"
#include "windows_host/window/win32_window.h"

struct TarvoViewController;

namespace tarvo::windows_host {

// The main window: hosts the engine's view, registers the platform plug-ins, becomes visible
// at the engine's first frame and lets the engine see every window message first.
class EngineWindow : public Win32Window {
public:
    explicit EngineWindow(EngineProject project);
    ~EngineWindow() override;

protected:
    MessageResult handleMessage(WindowHandle window, unsigned message, WordParam wparam, LongParam lparam) override;
    bool onCreated() override;
    void onDestroying() override;

private:
    struct ViewControllerDeleter {
        void operator()(TarvoViewController* controller) const;
    };

    EngineProject m_project;
    std::unique_ptr<TarvoViewController, ViewControllerDeleter> m_viewController;
};

}  // namespace tarvo::windows_host
