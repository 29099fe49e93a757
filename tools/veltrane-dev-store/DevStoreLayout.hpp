#pragma once
// A scene store folder laid out from signed scene bundles, as the store serves it:
//   v2/catalog                                          the catalog feed (one bundle listing every scene)
//   v3/bundles/<bundle>/scenes/<scene>/<revision>       each scene's ZIP
//   v1/previews/<scene>/<previewRevision>.jpg           each scene's preview

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::devstore {

struct StoreScene {
    std::string id;                        // the scene id its bundle is signed for
    std::string title;
    std::filesystem::path bundle;          // <id>.ombrelscene, signed
    std::int64_t bundleRevision = 1;
    std::int64_t previewRevision = 1;
    std::optional<std::filesystem::path> preview; // a JPEG file; absent: a plain one is drawn
};

struct StoreBundle {
    std::string id;
    std::string title;
    std::vector<StoreScene> scenes;
};

// Writes the store into `store` (created when missing) and returns the feed's bytes. Throws
// std::runtime_error or std::filesystem::filesystem_error.
std::string layOutStore(const std::filesystem::path &store, const StoreBundle &bundle);

// A ZIP (deflated) of `bundle` with its folder name at the top, as the store ships a scene.
void zipBundle(const std::filesystem::path &bundle, const std::filesystem::path &zip);

// The archive's SHA-256 as 64 lower-case hexadecimal digits.
std::string archiveDigest(const std::filesystem::path &zip);

} // namespace veltrane::devstore
