#pragma once

// Fixed names the host program, its deep-link plug-in and their tests agree on.
namespace tarvo::windows_host {

// Window class of the main window; the deep-link plug-in finds the running copy by it.
inline constexpr wchar_t kWindowClassName[] = L"TarvoHaldenMainWindow";
inline constexpr wchar_t kMainWindowTitle[] = L"Tarvo Halden";

// Held by the first copy for its whole life; a second copy that finds it hands its launch over.
inline constexpr wchar_t kSingleInstanceMutexName[] = L"Local\\TarvoHalden.Desktop.SingleInstance";

// WM_COPYDATA tag of a handed-over launch, so that foreign copy-data messages are left alone.
inline constexpr unsigned long kLaunchCopyDataTag = 0x54484C31;  // "THL1"

// Channel on which the deep-link plug-in delivers each handed-over link to the application.
inline constexpr char kDeepLinkChannel[] = "tarvo/deep_links";

// Engine project: folder beside the program and the entries inside it.
inline constexpr wchar_t kProjectFolder[] = L"data";
inline constexpr wchar_t kAssetsFolder[] = L"engine_assets";
inline constexpr wchar_t kIcuDataFile[] = L"icudtl.dat";
inline constexpr wchar_t kApplicationFile[] = L"app.so";

// Icon resource of the program, also used by the window class.
inline constexpr int kIconResourceId = 101;

}  // namespace tarvo::windows_host
