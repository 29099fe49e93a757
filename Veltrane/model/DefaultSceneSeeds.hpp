#pragma once
// The built-in seeds of the scenes the application knows by name, for a scene that has no installed
// manifest to take its default seed from. A scene id not in the table has no default seed here.

#include <cstdint>
#include <map>
#include <string>

namespace veltrane {

// Built once, on first use (thread-safe), and never changed.
const std::map<std::string, std::uint32_t> &defaultSceneSeeds();

} // namespace veltrane
