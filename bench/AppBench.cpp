// The running program, as a person runs it, on the X display of its environment (run it under xvfb-run at
// the screen size to measure; bench/app-cpu does that for 1440×900 and 2560×1600; the launch is measured by
// bench/launch):
//   cpu       CPU cores used while the Beach animates and while the desktop is paused (the ratio shows
//             what a still desktop saves), and the program's peak memory.
// Each launch gets a fresh home folder with the desktop's set-up completed; the settings file chooses the case.
// Usage: AppBench <program> animating|paused

#include "ProgramRun.hpp"

using namespace bench;

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: AppBench <program> animating|paused\n");
        return 2;
    }
    const std::string program = argv[1], mode = argv[2];
    Home home;
    home.writeSettings(mode == "paused" ? R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true,"paused":true})"
                                        : R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    Running running(home, {program});
    secondsUntilDrawn(Clock::now());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double before = cpuSeconds(running.pid());
    const auto measured = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cores = (cpuSeconds(running.pid()) - before) / std::chrono::duration<double>(Clock::now() - measured).count();
    std::printf("%-9s cores used %.3f, peak memory %ld MB\n", mode.c_str(), cores, peakKilobytes(running.pid()) / 1024);
    return 0;
}
