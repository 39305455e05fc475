#pragma once

// Test-only export of the stub engine: appends one line to the file named by the
// environment variable TARVO_STUB_RECORD (nothing when it is unset).

#include "windows_host/engine/engine_embedding.h"

#ifdef __cplusplus
extern "C" {
#endif

TARVO_ENGINE_API void TarvoStubRecord(const char* line);

#ifdef __cplusplus
}
#endif
