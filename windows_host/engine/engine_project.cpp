/*
 * Builds the engine's start-up paths by joining text, without checking that the files exist; the
 * arguments stay empty for the caller to fill in.
 */
#include "windows_host/engine/engine_project.h"

#include "windows_host/host_names.h"

namespace tarvo::windows_host {
namespace {

std::wstring entryIn(std::wstring_view folder, std::wstring_view entry) {
    std::wstring path(folder);
    path += L'\\';
    path += entry;
    return path;
}

}  // namespace

EngineProject engineProjectIn(std::wstring_view folder) {
    return {entryIn(folder, kAssetsFolder), entryIn(folder, kIcuDataFile), entryIn(folder, kApplicationFile), {}};
}

}  // namespace tarvo::windows_host
