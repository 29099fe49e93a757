#pragma once
// Whole-file reads and all-or-nothing writes for the small files the application keeps (settings, user
// defaults): a reader sees either the old bytes or the new ones, never a part.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrane {

// All bytes of the file at `path`. Throws std::filesystem::filesystem_error (a folder at `path` fails
// with EISDIR).
std::string readWholeFile(const std::filesystem::path &path);

// Writes `bytes` to a new temporary file in the folder of `path` (default permissions), flushes it to
// disk and renames it over `path`. On any failure the temporary file is removed, `path` keeps its old
// contents, and std::filesystem::filesystem_error is thrown. The folder must exist.
void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes);

} // namespace veltrane

namespace veltrane {

// Removes a file or a folder with everything in it; every error is ignored (a temporary that is already
// gone, a folder that cannot be emptied).
void removeItemQuietly(const std::filesystem::path &path) noexcept;

} // namespace veltrane
