#include "platform/bundle/AtomicFile.hpp"

#include "platform/bundle/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <fcntl.h>
#include <random>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace veltrane {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char *what, const fs::path &path, int error = errno) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The name of a temporary file beside `path`: ".<name>.<digits>.tmp".
fs::path temporaryName(const fs::path &path, unsigned number) {
    return path.parent_path() / ("." + path.filename().string() + "." + std::to_string(number) + ".tmp");
}

bool isTemporaryOf(const std::string &name, const std::string &file) {
    const std::string prefix = "." + file + ".", suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Temporary files of `path` left by a process that died between naming one and renaming it. The
// application is the only writer of its files, so no other write can be under way.
void removeStaleTemporaries(const fs::path &path) {
    const fs::path folderPath = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::unique_ptr<DIR, int (*)(DIR *)> folder(::opendir(folderPath.c_str()), ::closedir);
    if (!folder)
        return;
    const std::string file = path.filename().string();
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(folder.get()))
        if (isTemporaryOf(entry->d_name, file))
            stale.emplace_back(entry->d_name);
    for (const auto &name : stale)
        ::unlinkat(::dirfd(folder.get()), name.c_str(), 0);
}

// Gives the unnamed file `fd` a fresh temporary name beside `path`.
fs::path linkBeside(const fs::path &path, int fd) {
    std::random_device entropy;
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = temporaryName(path, entropy());
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return candidate;
        if (errno != EEXIST)
            fail("link", candidate);
    }
    fail("link", path, EEXIST);
}

// A fresh name beside `path`, created exclusively with default permissions (0666 less the umask).
std::pair<fs::path, int> createTemporaryBeside(const fs::path &path) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = temporaryName(path, entropy());
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {candidate, fd};
        if (errno != EEXIST)
            fail("open", candidate);
    }
    fail("open", path, EEXIST);
}

} // namespace

void writeAll(int fd, std::string_view bytes, const fs::path &path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string readWholeFile(const fs::path &path) {
    // Without blocking: a named pipe or a device at the path is refused, never waited on.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        fail("open", path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail("stat", path);
    if (S_ISDIR(info.st_mode))
        fail("read", path, EISDIR);
    if (!S_ISREG(info.st_mode))
        fail("read", path, EINVAL);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0)
            return bytes;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("read", path);
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

void writeFileAtomically(const fs::path &path, std::string_view bytes) { writeFileAtomically(path, {bytes}); }

void writeFileAtomically(const fs::path &path, std::initializer_list<std::string_view> parts) {
    const fs::path folderPath = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    removeStaleTemporaries(path);
    // The bytes go into an unnamed file first: a process killed while writing or flushing leaves nothing
    // behind. It gets a name only for the moment between linking it in and renaming it over `path`.
    FileDescriptor file(::open(folderPath.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    fs::path temporary;
    if (file.get() < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR)
            fail("open", folderPath);
        // A file system without unnamed files: a named temporary file from the start.
        auto [named, fd] = createTemporaryBeside(path);
        temporary = named;
        file = FileDescriptor(fd);
    }
    try {
        for (const std::string_view part : parts)
            writeAll(file.get(), part, path);
        if (::fsync(file.get()) != 0)
            fail("fsync", path);
        if (temporary.empty())
            temporary = linkBeside(path, file.get());
        if (file.close() != 0)
            fail("close", temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail("rename", path);
    } catch (...) {
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        throw;
    }
    // Make the rename itself durable. The new file is already in place, so a failure here is not the
    // caller's failure.
    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

void removeItemQuietly(const std::filesystem::path &path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace veltrane
