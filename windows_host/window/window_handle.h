#pragma once

#include <cstdint>

// The Win32 handle and message types, without <windows.h>: HWND is a pointer to this
// incomplete struct, and the integer types have the widths of WPARAM, LPARAM and LRESULT.
struct HWND__;

namespace tarvo::windows_host {

using WindowHandle = HWND__*;
using WordParam = std::uintptr_t;
using LongParam = std::intptr_t;
using MessageResult = std::intptr_t;

}  // namespace tarvo::windows_host
