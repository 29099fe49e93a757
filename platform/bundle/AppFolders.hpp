#pragma once
// The application's own folders under the XDG base directories, each named by the bundle identifier:
//   Application Support  $XDG_DATA_HOME/app.veltrane.Veltrane   (default ~/.local/share)
//   Caches               $XDG_CACHE_HOME/app.veltrane.Veltrane  (default ~/.cache)
//   Preferences          $XDG_CONFIG_HOME/app.veltrane.Veltrane (default ~/.config)
//   private temporary    $XDG_RUNTIME_DIR/app.veltrane.Veltrane, else Caches/tmp
//   private work         Caches/tmp
// Paths are computed, not created, except the two private folders, which must exist to be checked.

#include <filesystem>

namespace veltrane {

inline constexpr const char *bundleIdentifier = VELTRANE_BUNDLE_IDENTIFIER;

std::filesystem::path appSupportFolder();
std::filesystem::path cachesFolder();
std::filesystem::path preferencesFolder();

// Creates (0700) or checks the private temporary folder: a real directory, not a link, owned by this
// user, with mode 0700. Throws BeachFailure when it cannot be had. Never the shared /tmp.
// For sockets and small files: the runtime folder is often held in memory.
std::filesystem::path privateTemporaryFolder();

// The same checks for the private folder on disk, for files that may be large (downloads, unpacked
// archives, export staging; up to about a gigabyte for one scene).
std::filesystem::path privateWorkFolder();

// Creates `path` and its missing parents; every folder it creates gets exactly `mode`, whatever the
// umask. Throws std::filesystem::filesystem_error.
void createFolders(const std::filesystem::path &path, unsigned mode);

} // namespace veltrane
