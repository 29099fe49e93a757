#pragma once
// A scene bundle's resources served as the host serves them (whole files by name, kept while the object
// lives), read from the built bundle's Contents/Resources. `replaced` overrides single files; an absent
// value removes the file. For the Forest's tests and benchmarks.

#include "SceneSDK/ScenePluginEntry.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace veltrane::testing {

struct BundleFolderResources {
    std::map<std::string, std::string> files;
    VeltraneSceneResources table{sizeof(VeltraneSceneResources), this, &BundleFolderResources::bytes, nullptr};

    explicit BundleFolderResources(const std::filesystem::path &bundle,
                                   const std::map<std::string, std::optional<std::string>> &replaced = {}) {
        for (const auto &entry : std::filesystem::directory_iterator(bundle / "Contents/Resources")) {
            std::ifstream file(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << file.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
        for (const auto &[name, bytes] : replaced) {
            if (bytes)
                files[name] = *bytes;
            else
                files.erase(name);
        }
    }
    BundleFolderResources(const BundleFolderResources &) = delete;
    BundleFolderResources &operator=(const BundleFolderResources &) = delete;

    SceneResources resources() const { return SceneResources(&table); }

    static const std::uint8_t *bytes(void *context, const char *name, std::size_t *length) {
        auto &files = static_cast<BundleFolderResources *>(context)->files;
        const auto found = files.find(name);
        *length = found == files.end() ? 0 : found->second.size();
        return found == files.end() ? nullptr : reinterpret_cast<const std::uint8_t *>(found->second.data());
    }
};

} // namespace veltrane::testing
