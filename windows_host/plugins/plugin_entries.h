#pragma once

// Registration entries of the eleven platform plug-in libraries, bound at load time, and the
// single-instance hand-off of the deep-link plug-in.

#include "windows_host/engine/engine_embedding.h"

#ifdef TARVO_PLUGIN_BUILDING
#define TARVO_PLUGIN_API __declspec(dllexport)
#else
#define TARVO_PLUGIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// True when an already running copy accepted this launch (its arguments were handed over).
TARVO_PLUGIN_API bool TarvoDeepLinksHandOff(void);

TARVO_PLUGIN_API void TarvoDeepLinksRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoAudioPlayerRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoFileSelectorRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoSecureStorageRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoWebRtcRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoClipboardRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoAudioRecorderRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoScreenRetrieverRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoSystemTrayRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoUrlLauncherRegister(TarvoPluginRegistrar* registrar);
TARVO_PLUGIN_API void TarvoWindowManagerRegister(TarvoPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif
