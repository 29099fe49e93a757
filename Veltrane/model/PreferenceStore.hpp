#pragma once
// Reads and writes the settings file ("settings.json" in appSupportFolder(), chosen by the application
// object). Holds nothing but the file's location; main thread only, and two saves never overlap.

#include "Veltrane/model/Preferences.hpp"

#include <filesystem>

namespace veltrane {

struct PreferenceStore {
    std::filesystem::path file;

    // The settings in the file, or the defaults when it is missing, unreadable or does not decode.
    // Never writes.
    Preferences load() const;

    // Writes `preferences` in the current layout, atomically. A file already there that does not decode
    // is first copied, byte for byte, to "settings-recovered-<UUID>.json" beside it. Throws
    // std::filesystem::filesystem_error (folder, read, write) or json::JsonError (a non-finite value);
    // after a failure the settings file is as it was.
    void save(const Preferences &preferences) const;
};

} // namespace veltrane
