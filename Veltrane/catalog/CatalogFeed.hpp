#pragma once
// The scene catalog's records and the one gate every catalog feed passes through, whether fetched from
// the store, read from the cache or shipped with the application: decodeFeed either returns a feed in
// which every bundle and scene obeys the rules below, or fails as a whole. Pure functions; any thread.
//
// Feed JSON (UTF-8, at most 131,072 bytes; keys not named are ignored):
//   {"version": 2, "bundles": [{"id", "title", "sceneCount", "scenes": [
//       {"id", "title", "apiVersion", "previewRevision", "bundleRevision"?, "archiveSHA256"?}]}]}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// One downloadable scene. Equal when every field is; titles compare by canonical equivalence (NFC).
struct ProScene {
    std::string id;              // identifier pattern; unique in the feed (lower-cased); never built in
    std::string title;           // title rule; stored untrimmed
    std::int64_t apiVersion = 1; // only 1 survives decoding
    std::int64_t previewRevision = 1; // 1...9,999,999
    std::int64_t bundleRevision = 1;  // 1...9,999,999
    std::optional<std::string> archiveSHA256; // 64 lower-case hex digits; absent: not downloadable yet

    friend bool operator==(const ProScene &a, const ProScene &b);
};

// One bundle of scenes as the browser shows it.
struct SceneBundle {
    std::string id;              // identifier pattern; unique among bundles (lower-cased)
    std::string title;
    std::int64_t sceneCount = 1; // 1...32, never below the number of scenes listed in the feed
    std::vector<ProScene> scenes;

    friend bool operator==(const SceneBundle &a, const SceneBundle &b);
};

struct Feed {
    std::int64_t version = 2;
    std::vector<SceneBundle> bundles;
};

namespace catalogLimits {
inline constexpr std::size_t feedBytes = 131'072;
inline constexpr std::size_t bundles = 32;
inline constexpr std::size_t scenes = 128;
inline constexpr std::int64_t sceneCount = 32;
inline constexpr std::int64_t revision = 9'999'999;
inline constexpr std::size_t titleCharacters = 100; // user-perceived characters
} // namespace catalogLimits

// Throws UrlError dataLengthExceedsMaximum for more than 131,072 bytes (before parsing), json::JsonError
// for bytes that are not a feed of the right shape, UrlError cannotDecodeContentData for any rule broken
// after decoding. Scenes whose apiVersion is not 1 are validated, then removed.
Feed decodeFeed(std::string_view bytes);

// One bundle's own fields; records its lower-cased id in `bundleIds` (false when it was there already).
bool validateBundle(const SceneBundle &bundle, std::set<std::string> &bundleIds);
// "^[A-Za-z][A-Za-z0-9.-]{0,79}$" over the whole string.
bool isCatalogIdentifier(std::string_view text);
// "^[a-f0-9]{64}$" over the whole string.
bool isArchiveDigest(std::string_view text);
// Trimmed not empty; at most 100 grapheme clusters; no code point of category Cc or Cf.
bool obeysTitleRule(std::string_view title);

} // namespace veltrane

template <> struct std::hash<veltrane::ProScene> {
    std::size_t operator()(const veltrane::ProScene &scene) const noexcept;
};
template <> struct std::hash<veltrane::SceneBundle> {
    std::size_t operator()(const veltrane::SceneBundle &bundle) const noexcept;
};
