// The running program, as a person runs it, on the X display of its environment (run it under xvfb-run at
// the screen size to measure; bench/app-cpu does that for 1440×900 and 2560×1600):
//   launch    time from starting the program to its first desktop frame (root pixels sampled every 10 ms),
//             median of 5 launches;
//   cpu       CPU cores used while the Beach animates and while the desktop is paused (the ratio shows
//             what a still desktop saves), and the program's peak memory.
// Each launch gets a fresh home folder; the settings file chooses the case.
// Usage: AppBench <program> [animating|paused|launch]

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

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Launch {
    pid_t pid = -1;
    fs::path home;
};

Launch launch(const std::string &program, const std::string &settings) {
    char pattern[] = "/tmp/veltrane-bench-XXXXXX";
    Launch result;
    result.home = mkdtemp(pattern);
    fs::create_directories(result.home / "data/app.veltrane.Veltrane");
    fs::create_directories(result.home / "runtime");
    fs::permissions(result.home / "runtime", fs::perms::owner_all);
    std::ofstream(result.home / "data/app.veltrane.Veltrane/settings.json") << settings;
    result.pid = fork();
    if (result.pid == 0) {
        setenv("HOME", result.home.c_str(), 1);
        setenv("XDG_DATA_HOME", (result.home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (result.home / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (result.home / "cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (result.home / "runtime").c_str(), 1);
        execl(program.c_str(), program.c_str(), nullptr);
        _exit(127);
    }
    return result;
}

void end(Launch &running) {
    kill(running.pid, SIGTERM);
    waitpid(running.pid, nullptr, 0);
    fs::remove_all(running.home);
}

bool drawn() {
    const auto image = veltrane::x11::captureScreen(std::string());
    if (image.bgrx.empty())
        return false;
    const std::size_t centre = (std::size_t(image.height / 2) * image.width + image.width / 2) * 4;
    return image.bgrx[centre] + image.bgrx[centre + 1] + image.bgrx[centre + 2] > 30;
}

double secondsToFirstFrame(const std::string &program) {
    Launch running = launch(program, R"({"version":1})");
    const auto start = Clock::now();
    while (!drawn() && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    end(running);
    return seconds;
}

// utime + stime of the process and its threads, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)), {});
    return (std::stod(values[11]) + std::stod(values[12])) / double(sysconf(_SC_CLK_TCK));
}

long peakKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: AppBench <program> animating|paused|launch\n");
        return 2;
    }
    const std::string program = argv[1], mode = argv[2];
    if (mode == "launch") {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(secondsToFirstFrame(program));
        std::sort(times.begin(), times.end());
        std::printf("launch to first desktop frame: median %.2f s (min %.2f, max %.2f)\n", times[2], times[0], times[4]);
        return 0;
    }
    Launch running = launch(program, mode == "paused" ? R"({"version":1,"paused":true})" : R"({"version":1})");
    const auto start = Clock::now();
    while (!drawn() && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double before = cpuSeconds(running.pid);
    const auto measured = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cores = (cpuSeconds(running.pid) - before) / std::chrono::duration<double>(Clock::now() - measured).count();
    std::printf("%-9s cores used %.3f, peak memory %ld MB\n", mode.c_str(), cores, peakKilobytes(running.pid) / 1024);
    end(running);
    return 0;
}
