/*
 * Helpers for tests that run the real program: they set its environment, start it from the test
 * program's own folder, and watch it from outside through its exit code, its main window and its
 * record file. A child takes its environment at creation, so a ScopedEnvironment must exist before
 * the HostProcess it is meant for. The window helpers go by the class name, not the process, so
 * another running copy is found too.
 */
#include "tests/windows_host_wine/host_process.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "windows_host/host_names.h"

namespace tarvo::windows_host::test {
namespace {

// The trailing backslash is kept, so a file name can be appended directly.
std::wstring programDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1);
}

BOOL CALLBACK countMainWindow(HWND window, LPARAM count) {
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (std::wstring(className) == kWindowClassName) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : m_name(name) {
    wchar_t previous[1024];
    const DWORD length = GetEnvironmentVariableW(name, previous, 1024);
    // Zero means unset or empty, and a value that does not fit returns the size needed, so only a
    // length between the two means usable text in the buffer.
    if (length > 0 && length < 1024) m_previous = std::wstring(previous, length);
    SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    // A null value removes the variable.
    SetEnvironmentVariableW(m_name.c_str(), m_previous ? m_previous->c_str() : nullptr);
}

std::wstring freshRecordPath(const wchar_t* tag) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path =
        std::wstring(folder) + L"tarvo-stub-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(path.c_str());
    return path;
}

std::vector<std::string> readRecord(const std::wstring& path) {
    std::vector<std::string> lines;
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& candidate : lines) {
        if (candidate == line) return true;
    }
    return false;
}

HostProcess::HostProcess(const std::wstring& arguments) {
    const std::wstring directory = programDirectory();
    std::wstring commandLine = L"\"" + directory + L"tarvo_desktop.exe\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, hence the mutable data(). On failure m_process
    // stays null and started() tells.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                       &info)) {
        CloseHandle(info.hThread);
        m_process = info.hProcess;
    }
}

HostProcess::~HostProcess() {
    if (m_process == nullptr) return;
    // A test that failed early can leave the program running; it is ended here so that it does not
    // disturb the next test.
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) TerminateProcess(m_process, 99);
    CloseHandle(m_process);
}

std::optional<DWORD> HostProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(m_process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return code;
}

HWND waitForMainWindow(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND window = FindWindowW(kWindowClassName, nullptr)) return window;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

bool waitUntil(std::chrono::milliseconds timeout, bool (*condition)(HWND), HWND window) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition(window)) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One more look after the deadline, in case the condition came true during the last sleep.
    return condition(window);
}

int mainWindowCount() {
    int count = 0;
    EnumWindows(&countMainWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

}  // namespace tarvo::windows_host::test
