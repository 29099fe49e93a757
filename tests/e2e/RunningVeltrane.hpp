#pragma once
// The real program as an end-to-end test runs it: Veltrane started on a given X display with the test's XDG
// folders and a settings file, looked at through screenshots of the root window and its CPU time.

#include "platform/x11/DesktopWindow.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veltrane::testing {

// A stand-in Finder's desktop (granted access) with icons whose image centres are `icons`, of `iconSize`
// points, labels of 12-point text below them.
inline std::string desktopJson(const std::vector<std::pair<int, int>> &icons, int iconSize = 64) {
    std::string items;
    for (const auto &[x, y] : icons)
        items += (items.empty() ? "" : ",") + ("[" + std::to_string(x) + "," + std::to_string(y) + "]");
    return R"({"consent":"granted","items":[)" + items + R"(],"iconSize":)" + std::to_string(iconSize) +
           R"(,"textSize":12,"labelPosition":"lbot","arrangement":"narr"})";
}

struct Colour {
    int r, g, b;
};

// Kinds of pixel the end-to-end tests look for in the Beach, the Forest and the browser's light chrome.
inline bool isSea(Colour c) { return c.b > c.r + 40 && c.b > c.g; }
inline bool isLeafy(Colour c) { return c.g > c.r + 10 && c.g > c.b + 10; }
inline bool isLight(Colour c) { return c.r > 200 && c.g > 200 && c.b > 200; }

// The program's environment on `display`: this process's own, with a time zone in which it is now midday, so
// the scenes draw their day whatever hour the tests run at (a night Forest has no leafy green).
inline QProcessEnvironment programEnvironment(const std::string &display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(display));
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int offset = (12 - utc.tm_hour + 36) % 24 - 12; // hours east of UTC, -12…11
    // The zone database names zones east of UTC with a minus sign.
    environment.insert("TZ", QStringLiteral("Etc/GMT%1%2").arg(offset > 0 ? "-" : "+").arg(std::abs(offset)));
    return environment;
}

class RunningVeltrane {
public:
    // `settings`: the settings file's text; empty leaves the file as an earlier run left it. `extra`: set in
    // the program's environment besides `programEnvironment()`. `program`: another copy of the
    // program (the built one by default).
    RunningVeltrane(const std::string &display, const std::string &settings,
                    const QProcessEnvironment &extra = QProcessEnvironment(),
                    const QString &program = QStringLiteral(VELTRANE_PROGRAM))
        : display_(display) {
        const std::filesystem::path folder = settingsFile().parent_path();
        std::filesystem::create_directories(folder);
        if (!settings.empty())
            writeFile(folder / "settings.json", settings);
        QProcessEnvironment environment = programEnvironment(display);
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, {});
        if (!process_.waitForStarted(10'000))
            throw std::runtime_error("Veltrane did not start");
    }
    ~RunningVeltrane() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }
    static std::filesystem::path settingsFile() {
        return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "app.veltrane.Veltrane/settings.json";
    }
    x11::ScreenImage screen() const { return x11::captureScreen(display_); }
    static Colour at(const x11::ScreenImage &image, int x, int y) {
        const std::uint8_t *pixel = &image.bgrx[(std::size_t(y) * image.width + std::size_t(x)) * 4];
        return {pixel[2], pixel[1], pixel[0]};
    }
    // Waits until `accept` holds for a screenshot; false after `limit`.
    bool waitFor(const std::function<bool(const x11::ScreenImage &)> &accept, std::chrono::seconds limit) const {
        return waitForScreen(display_, accept, limit);
    }
    // The same for the screen of `display`, with or without the program.
    static bool waitForScreen(const std::string &display, const std::function<bool(const x11::ScreenImage &)> &accept,
                              std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const x11::ScreenImage image = x11::captureScreen(display);
            if (!image.bgrx.empty() && accept(image))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    static void save(const x11::ScreenImage &image, const std::string &name) {
        QImage picture(image.bgrx.data(), int(image.width), int(image.height), QImage::Format_RGB32);
        picture.save(QString::fromStdString(testArtifactPath(name).string()));
    }
    QProcess &process() { return process_; }
    // CPU seconds the program used over `span` (user and system, all threads).
    double cpuOver(std::chrono::seconds span) {
        const auto read = [&] {
            std::ifstream stat("/proc/" + std::to_string(process_.processId()) + "/stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), {});
            std::istringstream fields(text.substr(text.rfind(')') + 2));
            std::vector<std::string> values((std::istream_iterator<std::string>(fields)), {});
            return (std::stod(values.at(11)) + std::stod(values.at(12))) / double(sysconf(_SC_CLK_TCK));
        };
        const double before = read();
        std::this_thread::sleep_for(span);
        return read() - before;
    }

private:
    std::string display_;
    QProcess process_;
};

// The share of the rectangle's pixels (every second one each way) for which `kind` holds.
inline double share(const x11::ScreenImage &image, const WindowGeometry &area, bool (*kind)(Colour)) {
    int found = 0, all = 0;
    for (int y = area.y; y < std::min(area.y + area.height, int(image.height)); y += 2)
        for (int x = area.x; x < std::min(area.x + area.width, int(image.width)); x += 2, ++all)
            found += kind(RunningVeltrane::at(image, x, y));
    return all ? double(found) / all : 0;
}

// Waits until the window manager lists a window named `name` (or, with `shown` false, none).
inline bool waitForWindow(XClient &client, const std::string &name, bool shown = true,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto names = client.managedWindowNames();
        if ((std::find(names.begin(), names.end(), name) != names.end()) == shown)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Launches the program a second time on `display`, which hands over to the running one (it opens the browser)
// and ends; true when it ended with status 0.
inline bool launchAgain(const std::string &display) {
    QProcess second;
    second.setProcessEnvironment(programEnvironment(display));
    second.start(VELTRANE_PROGRAM, {});
    const bool handedOver =
        second.waitForFinished(20'000) && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    if (!handedOver) // what the second launch said of itself, for the failure's reader
        std::fprintf(stderr, "the second launch said:\n%s\n", second.readAllStandardError().constData());
    return handedOver;
}

} // namespace veltrane::testing
