#pragma once

// The user-interface engine's Windows embedding, as the host program and the platform
// plug-ins use it. A C interface, so that the engine library, the plug-in libraries and the
// program need not share a C++ run-time. Window handles travel as void*, message parameters
// with the widths of WPARAM, LPARAM and LRESULT.

#include <stddef.h>
#include <stdint.h>

#ifdef TARVO_ENGINE_BUILDING
#define TARVO_ENGINE_API __declspec(dllexport)
#else
#define TARVO_ENGINE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarvoEngineProject {
    const wchar_t* assetsPath;
    const wchar_t* icuDataPath;
    const wchar_t* applicationPath;
    const char* const* arguments;  // UTF-8, handed to the application's entry point
    size_t argumentCount;
} TarvoEngineProject;

typedef struct TarvoViewController TarvoViewController;
typedef struct TarvoEngine TarvoEngine;
typedef struct TarvoView TarvoView;
typedef struct TarvoPluginRegistrar TarvoPluginRegistrar;

typedef void (*TarvoNextFrameCallback)(void* user);
// Returns non-zero when it handled the message and stored its result.
typedef int (*TarvoWindowMessageDelegate)(void* window, unsigned message, uintptr_t wparam, intptr_t lparam,
                                          intptr_t* result, void* user);

// Creates and starts the engine (which loads the application and runs its entry point) and a
// view of the given size in physical pixels. The project is copied.
TARVO_ENGINE_API TarvoViewController* TarvoViewControllerCreate(int width, int height,
                                                                const TarvoEngineProject* project);
// Ends the engine and destroys the view's window.
TARVO_ENGINE_API void TarvoViewControllerDestroy(TarvoViewController* controller);
// Either may be null when the engine could not start or the view could not be made.
TARVO_ENGINE_API TarvoEngine* TarvoViewControllerGetEngine(TarvoViewController* controller);
TARVO_ENGINE_API TarvoView* TarvoViewControllerGetView(TarvoViewController* controller);
TARVO_ENGINE_API void* TarvoViewGetNativeWindow(TarvoView* view);
// Offers a message of the top-level window to the engine and its plug-ins first.
TARVO_ENGINE_API int TarvoViewControllerHandleTopLevelMessage(TarvoViewController* controller, void* window,
                                                              unsigned message, uintptr_t wparam, intptr_t lparam,
                                                              intptr_t* result);
TARVO_ENGINE_API void TarvoViewControllerForceRedraw(TarvoViewController* controller);
// Calls back once, on the window thread, after the engine's next frame.
TARVO_ENGINE_API void TarvoEngineSetNextFrameCallback(TarvoEngine* engine, TarvoNextFrameCallback callback, void* user);
TARVO_ENGINE_API void TarvoEngineReloadSystemFonts(TarvoEngine* engine);
// Owned by the engine; valid while it runs.
TARVO_ENGINE_API TarvoPluginRegistrar* TarvoEngineGetRegistrarForPlugin(TarvoEngine* engine, const char* pluginName);
TARVO_ENGINE_API unsigned TarvoGetDpiForMonitor(void* monitor);
// After the program opened a console: point the engine's own output streams at it.
TARVO_ENGINE_API void TarvoEngineResyncOutputStreams(void);

// For plug-ins: see the top-level window's messages before the host does.
TARVO_ENGINE_API void TarvoRegistrarAddWindowMessageDelegate(TarvoPluginRegistrar* registrar,
                                                             TarvoWindowMessageDelegate delegate, void* user);
// For plug-ins: send a message to the application on a named channel.
TARVO_ENGINE_API void TarvoRegistrarSendMessage(TarvoPluginRegistrar* registrar, const char* channel,
                                                const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
