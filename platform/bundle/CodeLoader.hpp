#pragma once
// Loads a bundle's executable from bytes that were verified in memory, so the code that runs is exactly
// the code whose signature was checked: the bytes go into a sealed memfd and the dynamic loader maps
// /proc/self/fd/N, never the bundle's path (which could be swapped after verification).
//
// Code is loaded with RTLD_NOW | RTLD_LOCAL and never unloaded: a scene's objects, tables and static data
// must outlive every scene object and GPU command that may still reference them, and unloading would turn
// any late call into a jump into unmapped memory.
//
// The memfd stays open for the life of the process: the loader knows an object by its path name, and a
// closed descriptor's number (so its /proc/self/fd/N name) would be handed to the next load, which would
// then get the earlier object back instead of its own code. Every load is checked to be a new object.

#include <string>
#include <string_view>

namespace veltrane {

struct LoadedCode {
    void *handle = nullptr; // from dlopen; never closed
    int memory = -1;        // the sealed memfd the code was mapped from; never closed
};

// Loads the shared object held in `bytes`. `label` names the memfd (for diagnostics only). Throws
// std::runtime_error with the loader's reason on failure, or when the loader handed back an object loaded
// before.
LoadedCode loadCodeFromBytes(std::string_view bytes, const std::string &label);

// The address of an exported symbol, or nullptr when there is none.
void *findSymbol(const LoadedCode &code, const std::string &name);

} // namespace veltrane
