// Stand-in for a platform plug-in library: records that its registration entry ran.
// Built once per plug-in with TARVO_STUB_PLUGIN_ENTRY and TARVO_STUB_PLUGIN_NAME set.

#include "windows_host/plugins/plugin_entries.h"
#include "windows_host/stub_engine/stub_record.h"

extern "C" void TARVO_STUB_PLUGIN_ENTRY(TarvoPluginRegistrar*) {
    TarvoStubRecord("plugin " TARVO_STUB_PLUGIN_NAME);
}
