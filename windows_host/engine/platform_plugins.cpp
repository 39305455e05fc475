/*
 * Connects the plug-in libraries to a running engine by asking it for one registrar per name and
 * passing that to the matching entry.
 */
#include "windows_host/engine/platform_plugins.h"

#include <string>

#include "windows_host/engine/engine_embedding.h"
#include "windows_host/engine/plugin_names.h"
#include "windows_host/plugins/plugin_entries.h"

namespace tarvo::windows_host {

void registerPlatformPlugins(TarvoEngine* engine) {
    using Entry = void (*)(TarvoPluginRegistrar*);
    // Same order as kPlatformPluginNames.
    constexpr Entry entries[kPlatformPluginNames.size()] = {
        TarvoDeepLinksRegister,  TarvoAudioPlayerRegister, TarvoFileSelectorRegister,  TarvoSecureStorageRegister,
        TarvoWebRtcRegister,     TarvoClipboardRegister,   TarvoAudioRecorderRegister, TarvoScreenRetrieverRegister,
        TarvoSystemTrayRegister, TarvoUrlLauncherRegister, TarvoWindowManagerRegister,
    };
    // Name and entry are paired by index alone, so a changed order would give a plug-in another's
    // registrar, and an omitted entry would leave a null pointer to call.
    for (std::size_t i = 0; i < kPlatformPluginNames.size(); ++i) {
        const std::string name(kPlatformPluginNames[i]);
        entries[i](TarvoEngineGetRegistrarForPlugin(engine, name.c_str()));
    }
}

}  // namespace tarvo::windows_host
