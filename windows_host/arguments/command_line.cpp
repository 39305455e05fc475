#include "windows_host/arguments/command_line.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "windows_host/arguments/wide_to_utf8.h"

namespace tarvo::windows_host {

std::vector<std::string> commandLineArguments() {
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) return {};
    // wchar_t is UTF-16 here; copy by unit rather than alias it as char16_t.
    std::vector<std::u16string> commandLine;
    commandLine.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::u16string units;
        for (const wchar_t* unit = split[i]; *unit != L'\0'; ++unit) units.push_back(static_cast<char16_t>(*unit));
        commandLine.push_back(std::move(units));
    }
    LocalFree(split);
    return argumentsAfterProgram(commandLine);
}

}  // namespace tarvo::windows_host
