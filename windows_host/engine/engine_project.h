#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::windows_host {

// What the engine is started from: its assets, the ICU data, the application code and the
// arguments handed to the application's entry point.
struct EngineProject {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring applicationPath;
    std::vector<std::string> arguments;  // UTF-8
};

// The project inside a folder relative to the working directory: "folder\entry" for each path.
EngineProject engineProjectIn(std::wstring_view folder);

}  // namespace tarvo::windows_host
