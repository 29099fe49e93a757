#pragma once
// Whole-file reads and all-or-nothing writes for the small files the application keeps (settings, user
// defaults): a reader sees either the old bytes or the new ones, never a part.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace veltrane {

// All bytes of the regular file at `path`. Throws std::filesystem::filesystem_error (a folder at `path`
// fails with EISDIR, a named pipe or device with EINVAL, without waiting on it).
std::string readWholeFile(const std::filesystem::path &path);

// Writes `bytes` to a new unnamed file in the folder of `path` (O_TMPFILE; default permissions), flushes it
// to disk, links it in as ".<name>.<digits>.tmp" and renames that over `path`. A process killed at any
// point leaves `path` whole (old or new bytes); should it die in the instant between link and rename, the
// temporary file is removed by the next write of `path`, which first removes every temporary file of that
// exact pattern. On any failure the temporary file is removed, `path` keeps its old contents, and
// std::filesystem::filesystem_error is thrown. The folder must exist. A file system without unnamed files
// gets a named temporary file from the start.
void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes);
// The same, for a file written from several parts one after another (a header and a large body that are
// not joined in memory first).
void writeFileAtomically(const std::filesystem::path &path, std::initializer_list<std::string_view> parts);

// Writes all of `bytes` to `fd`, retrying after interruptions. Throws std::filesystem::filesystem_error
// naming `path`.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path &path);

// Removes a file or a folder with everything in it; every error is ignored (a temporary that is already
// gone, a folder that cannot be emptied).
void removeItemQuietly(const std::filesystem::path &path) noexcept;

} // namespace veltrane
