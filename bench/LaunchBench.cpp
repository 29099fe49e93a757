// Veltrane's launch as a person meets it, against a peer measured in the same run, on the X display of its
// environment (bench/launch runs it under xvfb-run at 1440×900): the time from starting the program to its
// first desktop frame (set-up completed, the stand-in Finder serving the sample desktop), cold (a fresh
// home: no Mesa shader cache, no pipeline cache) and warm (the same home launched once before), against a
// minimal full-screen Qt Quick window started the same way. 3 runs; the ratios are taken run by run and
// reported as min / median / max. (Peak memory against mpv is measured by bench/desktop-frames.)
// Usage: LaunchBench <Veltrane> <veltrane-finder-peer> <sample desktop JSON> <minimal window>

#include "ProgramRun.hpp"

#include <map>
#include <memory>

namespace {

using namespace bench;

struct Programs {
    std::string veltrane, finderPeer, sampleDesktop, minimalWindow;
};

std::string desktopSettings(const std::string &theme) {
    return R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true,"theme":")" + theme + R"("})";
}

// The stand-in Finder answering for the sample desktop in `home`, ready before it returns.
std::unique_ptr<Running> startFinder(const Programs &programs, const Home &home) {
    auto finder = std::make_unique<Running>(home, std::vector<std::string>{programs.finderPeer, "--json",
                                                                           programs.sampleDesktop});
    const fs::path events = home.path() / "runtime/app.veltrane.events";
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
        std::error_code error;
        if (fs::is_directory(events, error) && !fs::is_empty(events, error))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return finder;
}

double launchVeltrane(const Programs &programs, const Home &home) {
    home.writeSettings(desktopSettings("beach"));
    const auto finder = startFinder(programs, home);
    const auto start = Clock::now();
    Running veltrane(home, {programs.veltrane});
    return secondsUntilDrawn(start);
}

double launchMinimalWindow(const Programs &programs, const Home &home) {
    const auto start = Clock::now();
    Running window(home, {programs.minimalWindow});
    return secondsUntilDrawn(start);
}

void waitForBlackScreen() {
    const auto start = Clock::now();
    while (screenDrawn() && Clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int launch(const Programs &programs) {
    std::map<std::string, std::vector<double>> seconds;
    std::vector<double> coldRatios, warmRatios;
    for (int run = 0; run < 3; ++run) {
        Home veltraneHome, windowHome;
        double times[4];
        times[0] = launchMinimalWindow(programs, windowHome);
        waitForBlackScreen();
        times[1] = launchVeltrane(programs, veltraneHome);
        waitForBlackScreen();
        times[2] = launchMinimalWindow(programs, windowHome);
        waitForBlackScreen();
        times[3] = launchVeltrane(programs, veltraneHome);
        waitForBlackScreen();
        seconds["minimal Qt Quick window, cold"].push_back(times[0]);
        seconds["Veltrane desktop, cold"].push_back(times[1]);
        seconds["minimal Qt Quick window, warm"].push_back(times[2]);
        seconds["Veltrane desktop, warm"].push_back(times[3]);
        coldRatios.push_back(times[1] / times[0]);
        warmRatios.push_back(times[3] / times[2]);
    }
    std::printf("launch to first frame, 3 runs (cores: %u)\n", std::thread::hardware_concurrency());
    for (const auto &[label, values] : seconds)
        printSpread(label.c_str(), spread(values), "s");
    printSpread("ratio cold (Veltrane / minimal window)", spread(coldRatios), "×");
    printSpread("ratio warm (Veltrane / minimal window)", spread(warmRatios), "×");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: LaunchBench <Veltrane> <veltrane-finder-peer> <sample desktop JSON> <minimal window>\n");
        return 2;
    }
    return launch({argv[1], argv[2], argv[3], argv[4]});
}
