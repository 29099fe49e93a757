#include "tests/support/TestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace veltrane::testing {
namespace fs = std::filesystem;

bool runEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return done();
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
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Tests make folders read-only on purpose; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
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
    chmod(path.c_str(), 0700);
    return path.string();
}
} // namespace

TemporaryHome::TemporaryHome()
    : home_("HOME", makeFolder(folder_.path() / "home")),
      data_("XDG_DATA_HOME", makeFolder(folder_.path() / "data")),
      cache_("XDG_CACHE_HOME", makeFolder(folder_.path() / "cache")),
      config_("XDG_CONFIG_HOME", makeFolder(folder_.path() / "config")),
      runtime_("XDG_RUNTIME_DIR", makeFolder(folder_.path() / "runtime")) {}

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

std::filesystem::path testArtifactPath(const std::string &name) {
    const fs::path folder = VELTRANE_TEST_ARTIFACTS;
    fs::create_directories(folder);
    return folder / name;
}

} // namespace veltrane::testing
