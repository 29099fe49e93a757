#include "platform/bundle/AtomicFile.hpp"

#include "platform/bundle/FileDescriptor.hpp"

#include <cerrno>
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

// A fresh name beside `path`, created exclusively with default permissions (0666 less the umask).
std::pair<fs::path, int> createTemporaryBeside(const fs::path &path) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            path.parent_path() / ("." + path.filename().string() + "." + std::to_string(entropy()) + ".tmp");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {candidate, fd};
        if (errno != EEXIST)
            fail("open", candidate);
    }
    fail("open", path, EEXIST);
}

} // namespace

std::string readWholeFile(const fs::path &path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        fail("open", path);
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

void writeFileAtomically(const fs::path &path, std::string_view bytes) {
    auto [temporary, fd] = createTemporaryBeside(path);
    FileDescriptor file(fd);
    try {
        writeAll(file.get(), bytes, temporary);
        if (::fsync(file.get()) != 0)
            fail("fsync", temporary);
        if (file.close() != 0)
            fail("close", temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail("rename", path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // Make the rename itself durable. The new file is already in place, so a failure here is not the
    // caller's failure.
    FileDescriptor folder(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

} // namespace veltrane

namespace veltrane {

void removeItemQuietly(const std::filesystem::path &path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace veltrane
