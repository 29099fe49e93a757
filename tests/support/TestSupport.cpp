/*
 * Gives tests a controlled surrounding: a Qt event loop they can step, folders that vanish
 * afterwards, environment variables that are put back, and small file and fixture helpers. The
 * scoped classes do their work in constructors and undo it in destructors, so their lifetime is
 * what a test must get right. TemporaryHome combines them, pointing the process-wide environment
 * into a temporary folder.
 */
#include "tests/support/TestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdint>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <sstream>
#include <sys/xattr.h>
#include <stdexcept>
#include <sys/stat.h>

namespace veltrane::testing {
namespace fs = std::filesystem;

// `done` runs on the calling thread, up to twice a round, so it must be cheap and harmless to
// repeat. It is checked before the clock, so a condition that already holds succeeds even with a
// limit of zero.
bool runEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return done();
        // The 10 ms cap brings control back to the time check even when events keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        if (!done())
            QThread::usleep(500);
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "veltrane-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the pattern is a mutable string and becomes
    // the path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Uses the error-code overloads so that a failed cleanup does not throw out of a destructor.
TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Tests make folders read-only on purpose; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // is_directory follows symbolic links, and so would the permission change, which could
        // then reach a folder outside this one. The permissions are added before the iterator
        // advances, because advancing is what enters the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied at once, because the pointer from getenv may not survive the setenv below. A variable
    // that was not set leaves previous_ empty, which differs from one set to an empty text, and
    // the destructor unsets it again.
    if (const char *old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

namespace {
std::string makeFolder(const fs::path &path) {
    fs::create_directories(path);
    // The mode from create_directories depends on the umask; XDG_RUNTIME_DIR must be accessible to
    // its owner alone.
    chmod(path.c_str(), 0700);
    return path.string();
}
} // namespace

// folder_ is declared before the variables, so it exists when their paths are built and is removed
// only after they have their old values back.
TemporaryHome::TemporaryHome()
    : home_("HOME", makeFolder(folder_.path() / "home")),
      data_("XDG_DATA_HOME", makeFolder(folder_.path() / "data")),
      cache_("XDG_CACHE_HOME", makeFolder(folder_.path() / "cache")),
      config_("XDG_CONFIG_HOME", makeFolder(folder_.path() / "config")),
      runtime_("XDG_RUNTIME_DIR", makeFolder(folder_.path() / "runtime")) {}

// Something thrown that is not a std::exception passes through to the caller.
std::string failureText(const std::function<void()> &action) {
    try {
        action();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), std::streamsize(bytes.size())))
        throw std::runtime_error("cannot write " + path.string());
}

// Writes the objects first and notes where each starts, then the offset table and the trailer.
// With 2 levels, object 2 refers to 3, object 3 to 4, and object 4 is the empty array, making 5
// offsets. The loop is flat, so depth costs no stack here.
std::string deeplyNestedBinaryPropertyList(std::size_t levels) {
    // Property lists store integers with the highest byte first: 258 in 4 bytes is 00 00 01 02.
    const auto put = [](std::string &out, std::uint64_t value, int width) {
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
            out += char((value >> shift) & 0xFF);
    };
    // Object 0: {"a": object 2}; object 1: "a"; objects 2 …: the arrays.
    std::string bytes = "bplist00";
    std::vector<std::uint64_t> offsets{bytes.size()};
    bytes += char(0xD1);
    put(bytes, 1, 4);
    put(bytes, 2, 4);
    offsets.push_back(bytes.size());
    // Two literals, because "a" is a hexadecimal digit and would otherwise be read as part of the
    // escape.
    bytes += "\x51" "a";
    for (std::size_t level = 0; level < levels; ++level) {
        offsets.push_back(bytes.size());
        bytes += char(0xA1);
        put(bytes, level + 3, 4);
    }
    offsets.push_back(bytes.size());
    bytes += char(0xA0);
    const std::uint64_t table = bytes.size();
    for (const auto offset : offsets)
        put(bytes, offset, 4);
    // Starts the fixed 32-byte trailer: these 6 zeros, two size bytes, then the object count, the
    // root object 0 and the table's position, 8 bytes each.
    bytes += std::string(6, '\0');
    bytes += char(4); // offset size
    bytes += char(4); // reference size
    put(bytes, offsets.size(), 8);
    put(bytes, 0, 8);
    put(bytes, table, 8);
    return bytes;
}

std::filesystem::path testArtifactPath(const std::string &name) {
    const fs::path folder = VELTRANE_TEST_ARTIFACTS;
    fs::create_directories(folder);
    return folder / name;
}

// Tries a real write, as support depends on the file system. A file already named "probe" in the
// folder would be overwritten and removed.
bool userAttributesWork(const fs::path &folder) {
    const fs::path probe = folder / "probe";
    writeFile(probe, "");
    const bool works = setxattr(probe.c_str(), "user.xdg.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    return works;
}

} // namespace veltrane::testing
