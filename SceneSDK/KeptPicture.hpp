#pragma once
// Pictures a scene makes the same way at every launch (an atlas drawn from its artwork), kept in the scene's
// cache folder so that the next launch reads them back instead of drawing them again. What is read back is
// only ever pixels of the size asked for: a file is used only when its header names exactly the picture
// asked for (its key, sides and bytes per pixel), its length is exactly what that header says, and its
// pixels hash to the header's hash. Any other file (damaged, cut short, of another build, artwork or format,
// not a regular file) reads as nothing; the scene then draws the picture and keeps it again, replacing it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// What a kept picture must match: a hash of everything it is drawn from (the drawing code's build and
// libraries, the artwork's bytes, the pixel format), its sides and its length in bytes.
struct PictureKey {
    std::uint64_t drawnFrom = 0;
    std::uint32_t width = 0, height = 0;
    std::uint64_t byteCount = 0;
};

// A 64-bit FNV-1a hash of `bytes`, eight bytes at a time (the tail one by one), continued from `hash`.
std::uint64_t hashBytes(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ull);

// The GNU build ID of the module (executable or scene bundle) this code is linked into, or empty where it
// has none. A key over it changes with any change to the module's code.
std::string_view moduleBuildId();

// The pixels kept in `file` for `key` (byteCount bytes), or nothing. When an existing file is not used,
// `whyNot` (if given) says why.
std::optional<std::vector<std::uint8_t>> readKeptPicture(const std::filesystem::path &file, const PictureKey &key,
                                                         std::string *whyNot = nullptr);

// Writes `pixels` (byteCount bytes) for `key` to `file`, all or nothing, making its folder first. False on
// any failure; the file then keeps its earlier bytes.
bool keepPicture(const std::filesystem::path &file, const PictureKey &key, const std::vector<std::uint8_t> &pixels);

} // namespace veltrane
