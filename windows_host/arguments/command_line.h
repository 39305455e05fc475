#pragma once

#include <string>
#include <vector>

namespace tarvo::windows_host {

// The process's arguments after the program's name, split by the Windows rules and converted
// to UTF-8; an argument that fails conversion is an empty text. Empty when the split fails.
std::vector<std::string> commandLineArguments();

}  // namespace tarvo::windows_host
