#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::windows_host::test {

using namespace std::chrono_literals;

// Sets an environment variable for this process and the programs it starts; restores it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring m_name;
    std::optional<std::wstring> m_previous;
};

// A fresh, empty record file of the stub engine in the temporary folder.
std::wstring freshRecordPath(const wchar_t* tag);
// The record's lines; none when the file does not exist.
std::vector<std::string> readRecord(const std::wstring& path);
bool contains(const std::vector<std::string>& lines, const std::string& line);

// tarvo_desktop.exe beside this test program, started with a raw argument text.
class HostProcess {
public:
    explicit HostProcess(const std::wstring& arguments);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return m_process != nullptr; }
    // The exit code, or none when the program still runs after the timeout.
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout);

private:
    HANDLE m_process = nullptr;
};

// Polls for the main window of the class the program registers.
HWND waitForMainWindow(std::chrono::milliseconds timeout);
bool waitUntil(std::chrono::milliseconds timeout, bool (*condition)(HWND), HWND window);
int mainWindowCount();

}  // namespace tarvo::windows_host::test
