#pragma once
// Runs a program the way a person does, on the X display of the environment, and watches it from outside:
// the time until its first picture reaches the screen, its CPU time and its peak memory. Each run gets a
// home folder of its own (XDG data, config, cache and runtime folders inside it), kept between runs when the
// caller reuses it, so a second run sees what the first one cached. Shared by the benchmarks that compare
// Veltrane with a peer program in the same run.

#include "ProcessStats.hpp"
#include "platform/x11/DesktopWindow.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A home folder removed with its owner.
class Home {
public:
    Home() {
        char pattern[] = "/tmp/veltrane-bench-XXXXXX";
        path_ = mkdtemp(pattern);
        for (const char *folder : {"data/app.veltrane.Veltrane", "config", "cache", "runtime"})
            fs::create_directories(path_ / folder);
        fs::permissions(path_ / "runtime", fs::perms::owner_all);
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;

    const fs::path &path() const { return path_; }
    void writeSettings(const std::string &json) const {
        std::ofstream(path_ / "data/app.veltrane.Veltrane/settings.json") << json;
    }

private:
    fs::path path_;
};

// A started program, ended (SIGTERM, then waited for) with its owner.
class Running {
public:
    Running(const Home &home, const std::vector<std::string> &arguments) {
        pid_ = fork();
        if (pid_ == 0) {
            const fs::path &root = home.path();
            setenv("HOME", root.c_str(), 1);
            setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
            if (!std::getenv("VELTRANE_BENCH_VERBOSE")) {
                std::freopen("/dev/null", "w", stdout);
                std::freopen("/dev/null", "w", stderr);
            }
            std::vector<char *> argv;
            for (const auto &argument : arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Running() { end(); }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The screen's centre pixel is no longer black: the program's first picture is on the screen.
inline bool screenDrawn() {
    const auto image = veltrane::x11::captureScreen(std::string());
    if (image.bgrx.empty())
        return false;
    const std::size_t centre = (std::size_t(image.height / 2) * image.width + image.width / 2) * 4;
    return image.bgrx[centre] + image.bgrx[centre + 1] + image.bgrx[centre + 2] > 30;
}

// Seconds from `since` until the screen shows a picture (checked every 10 ms); 120 when it never does.
inline double secondsUntilDrawn(Clock::time_point since) {
    while (!screenDrawn() && Clock::now() - since < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::chrono::duration<double>(Clock::now() - since).count();
}

inline long peakKilobytes(pid_t pid) { return statusKilobytes(pid, "VmHWM"); }

// min, median and max of a few values.
struct Spread {
    double min = 0, median = 0, max = 0;
};
inline Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    return {values.front(), values[values.size() / 2], values.back()};
}

inline void printSpread(const char *label, const Spread &s, const char *unit) {
    std::printf("%-44s min %7.2f  median %7.2f  max %7.2f %s\n", label, s.min, s.median, s.max, unit);
}

} // namespace bench
