#pragma once
// Loads a bundle's executable from bytes that were verified in memory, so the code that runs is exactly
// the code whose signature was checked: the bytes go into a sealed memfd and the dynamic loader maps
// /proc/self/fd/N, never the bundle's path (which could be swapped after verification).
//
// Code is loaded with RTLD_NOW | RTLD_LOCAL and never unloaded: a scene's objects, tables and static data
// must outlive every scene object and GPU command that may still reference them, and unloading would turn
// any late call into a jump into unmapped memory.

#include <string>
#include <string_view>

namespace veltrane {

struct LoadedCode {
    void *handle = nullptr;   // from dlopen; never closed
};

// Loads the shared object held in `bytes`. `label` names the memfd (for diagnostics only). Throws
// std::runtime_error with the loader's reason on failure.
LoadedCode loadCodeFromBytes(std::string_view bytes, const std::string &label);

// The address of an exported symbol, or nullptr when there is none.
void *findSymbol(const LoadedCode &code, const std::string &name);

} // namespace veltrane
