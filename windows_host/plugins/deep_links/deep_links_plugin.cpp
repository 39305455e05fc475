// The deep-link plug-in's part that the host relies on: one running copy per user session
// (a named mutex), and a second start that hands its arguments to it with WM_COPYDATA.

#include <windows.h>

#include <string>
#include <vector>

#include "windows_host/arguments/command_line.h"
#include "windows_host/arguments/launch_payload.h"
#include "windows_host/host_names.h"
#include "windows_host/plugins/plugin_entries.h"

namespace tarvo::windows_host {
namespace {

constexpr UINT kHandOffTimeoutMs = 5000;

int deliverHandedOverLaunch(void*, unsigned message, uintptr_t, intptr_t lparam, intptr_t* result, void* user) {
    if (message != WM_COPYDATA) return 0;
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data == nullptr || data->dwData != kLaunchCopyDataTag) return 0;
    std::vector<std::string> links;
    try {
        links = decodeLaunch(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    } catch (const LaunchPayloadError&) {
        *result = FALSE;  // refused: the second copy then starts on its own
        return 1;
    }
    auto* registrar = static_cast<TarvoPluginRegistrar*>(user);
    for (const std::string& link : links) {
        TarvoRegistrarSendMessage(registrar, kDeepLinkChannel, reinterpret_cast<const uint8_t*>(link.data()),
                                  link.size());
    }
    *result = TRUE;
    return 1;
}

}  // namespace
}  // namespace tarvo::windows_host

extern "C" bool TarvoDeepLinksHandOff(void) {
    using namespace tarvo::windows_host;
    // The first copy keeps the mutex open for the rest of its life; the system closes it at exit.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutexName);
    if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return false;
    CloseHandle(mutex);

    const HWND running = FindWindowW(kWindowClassName, nullptr);
    if (running == nullptr) return false;  // still starting, or gone: start on our own

    std::string payload = encodeLaunch(commandLineArguments());
    COPYDATASTRUCT data{};
    data.dwData = kLaunchCopyDataTag;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = payload.data();
    DWORD_PTR accepted = FALSE;
    if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            kHandOffTimeoutMs, &accepted) == 0) {
        return false;
    }
    return accepted == TRUE;
}

extern "C" void TarvoDeepLinksRegister(TarvoPluginRegistrar* registrar) {
    TarvoRegistrarAddWindowMessageDelegate(registrar, &tarvo::windows_host::deliverHandedOverLaunch, registrar);
}
