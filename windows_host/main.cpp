// The Windows program: hands a second launch to the running copy, or opens the main window
// with the engine's view and runs the message loop until that window is destroyed.

#include <windows.h>
// After windows.h, which they build on.
#include <io.h>
#include <objbase.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "windows_host/arguments/command_line.h"
#include "windows_host/engine/engine_embedding.h"
#include "windows_host/engine/engine_project.h"
#include "windows_host/host_names.h"
#include "windows_host/plugins/plugin_entries.h"
#include "windows_host/window/engine_window.h"

namespace tarvo::windows_host {
namespace {

// A GUI program started under a debugger has nowhere to print; give it its own console.
void openDebugConsole() {
    if (!AllocConsole()) return;
    FILE* unused = nullptr;
    if (_wfreopen_s(&unused, L"CONOUT$", L"w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (_wfreopen_s(&unused, L"CONOUT$", L"w", stderr) != 0) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    TarvoEngineResyncOutputStreams();
}

int runHost() {
    if (TarvoDeepLinksHandOff()) return 0;

    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) openDebugConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // result ignored: plug-ins re-check what they need

    EngineProject project = engineProjectIn(kProjectFolder);
    project.arguments = commandLineArguments();

    auto window = std::make_unique<EngineWindow>(project);
    if (!window->open(kMainWindowTitle, mainWindowRequest())) {
        window.reset();
        return 1;
    }
    window->setQuitWhenClosed(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    window.reset();
    return 0;
}

}  // namespace
}  // namespace tarvo::windows_host

// The command line is read again through commandLineArguments, so the parameters stay unused.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return tarvo::windows_host::runHost();
}
