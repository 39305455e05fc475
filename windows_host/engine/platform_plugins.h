#pragma once

struct TarvoEngine;

namespace tarvo::windows_host {

// Hands each of the eleven platform plug-ins its registrar, in the order of kPlatformPluginNames.
void registerPlatformPlugins(TarvoEngine* engine);

}  // namespace tarvo::windows_host
