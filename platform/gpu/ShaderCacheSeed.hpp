#pragma once
// The driver code shipped with the application for its first frames, and the Mesa shader cache of this
// process. Mesa's LLVM-based drivers (lavapipe) compile every draw's shaders once more for its textures and
// target; for the built-in scenes' first frames the result is the same at every launch on the same driver
// and processor, so the build compiles it once (cmake/ShaderSeed.cmake) into read-only Fossilize databases
// that ship in `Contents/Resources/ShaderSeed/<driver cache id>/<device>/seed{,_idx}.foz`.
//
// Mesa names its single-file cache folder `<MESA_SHADER_CACHE_DIR>/mesa_shader_cache_sf/<driver cache
// id>/<device>` after a hash of the driver's and LLVM's builds, its options and the processor's features,
// and looks for the databases MESA_DISK_CACHE_READ_ONLY_FOZ_DBS names inside that folder only. So a seed
// is linked into the folder of its own id, and only the driver that computes that id ever opens it: another
// Mesa, another LLVM or another processor compiles as it would without a seed. Mesa opens the seed
// read-only and checks each entry's CRC and driver keys: a damaged entry is a cache miss. A seed whose
// files do not start as Fossilize databases of a version Mesa reads is not linked (Mesa 22.3 crashes on
// a read-only index it refuses). The process's
// own cache (what it compiles beyond the seed, and the OpenGL driver's cache of Qt's windows) is the
// single file Mesa writes beside the links in the application's Caches folder.
//
// Call once, before any thread starts (it decides environment variables the driver reads when it loads).
// Threads: the main thread, before any other exists.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::gpu {

// The name of the seed databases in a driver's cache folder: `<name>.foz` and `<name>_idx.foz`.
inline constexpr const char *shaderSeedName = "veltrane-seed";

// A variable to set in this process's environment: name, value.
using EnvironmentVariable = std::pair<std::string, std::string>;

// Links every seed under `seedFolder` (<id>/<device>/seed.foz and seed_idx.foz) into Mesa's single-file
// cache folders under `cacheFolder` (created 0700 as needed) and returns the variables that make the
// driver use them: MESA_SHADER_CACHE_DIR = `cacheFolder`, MESA_DISK_CACHE_SINGLE_FILE = 1 and
// MESA_DISK_CACHE_READ_ONLY_FOZ_DBS = veltrane-seed.
// Returns nothing, and changes nothing, when the user chose Mesa's cache behaviour themselves (any of
// Mesa's cache variables is set in `environment`, looked up like getenv) or when there is no seed. A seed
// whose links cannot be made is left out, with the reason in `note` when given; the others still count.
std::vector<EnvironmentVariable> useShaderCacheSeed(const std::filesystem::path &seedFolder,
                                                    const std::filesystem::path &cacheFolder,
                                                    const std::function<const char *(const char *)> &environment,
                                                    std::string *note = nullptr);

} // namespace veltrane::gpu
