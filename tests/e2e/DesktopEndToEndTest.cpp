// The program as a person runs it: Veltrane on a private X server with the stand-in Finder serving a
// desktop from its JSON file, the scene drawn on lavapipe, looked at through screenshots of the root window.

#include "platform/gpu/DriverThreads.hpp"
#include "platform/x11/DesktopWindow.hpp"
#include "tests/e2e/RunningVeltrane.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <csignal>
#include <thread>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::Colour;
using testing::desktopJson;
using testing::RunningVeltrane;

bool isLand(Colour c) { return c.r > c.b + 40; }  // sand
bool isWater(Colour c) { return c.b > c.r + 40; } // sea
// The highest number among the process's threads named llvmpipe-N (the software rasteriser's), or -1.
int highestRasteriserThread(qint64 pid) {
    int highest = -1;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string name = testing::readFile(task.path() / "comm");
        if (name.rfind("llvmpipe-", 0) == 0)
            highest = std::max(highest, std::atoi(name.c_str() + 9));
    }
    return highest;
}

bool anythingDrawn(const x11::ScreenImage &image) {
    const Colour c = RunningVeltrane::at(image, int(image.width) / 2, int(image.height) / 2);
    return c.r + c.g + c.b > 30; // the desktop window is black until its first frame
}

class DesktopEndToEnd : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    testing::PrivateXServer server{1440, 900};
};

TEST_F(DesktopEndToEnd, TheSceneShapesItselfAroundTheIconsAndFollowsAMove) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({{200, 200}, {700, 460}}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");

    ASSERT_TRUE(veltrane.waitFor(
        [](const x11::ScreenImage &image) {
            return isLand(RunningVeltrane::at(image, 700, 460)) && isWater(RunningVeltrane::at(image, 1100, 650));
        },
        90s))
        << "no island at the icon";
    RunningVeltrane::save(veltrane.screen(), "e2e-desktop-before-move.png");
    // The movie libraries (FFmpeg and its codecs) wait for the first movie: none is mapped on the desktop.
    const std::string maps = testing::readFile("/proc/" + std::to_string(veltrane.process().processId()) + "/maps");
    EXPECT_NE(maps.find("libQt6Core"), std::string::npos);
    EXPECT_EQ(maps.find("libavcodec"), std::string::npos);
    // The processor's rasteriser draws with half the cores (at least two), not one thread for each.
    if (!std::getenv("LP_NUM_THREADS"))
        EXPECT_LE(highestRasteriserThread(veltrane.process().processId()),
                  gpu::rasteriserThreads(gpu::usableCores()) - 1);

    // Animating: the picture changes from one second to the next.
    const x11::ScreenImage first = veltrane.screen();
    EXPECT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &image) { return image.bgrx != first.bgrx; }, 20s));

    // The icon moves: land follows it, the sea takes its old place.
    finder.setDesktop(desktopJson({{200, 200}, {1100, 650}}));
    EXPECT_TRUE(veltrane.waitFor(
        [](const x11::ScreenImage &image) {
            return isLand(RunningVeltrane::at(image, 1100, 650)) && isWater(RunningVeltrane::at(image, 700, 460));
        },
        60s))
        << "the scene did not follow the moved icon";
    RunningVeltrane::save(veltrane.screen(), "e2e-desktop-after-move.png");

    // SIGTERM ends it cleanly.
    ::kill(pid_t(veltrane.process().processId()), SIGTERM);
    ASSERT_TRUE(veltrane.process().waitForFinished(20'000));
    EXPECT_EQ(veltrane.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(veltrane.process().exitCode(), 0);
}

TEST_F(DesktopEndToEnd, ACoveredDesktopCostsNothingUntilUncovered) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    ASSERT_TRUE(veltrane.waitFor(anythingDrawn, 90s));
    const double animating = veltrane.cpuOver(3s);

    // Another application's window covers the whole screen: after the confirming sample the scene stops.
    testing::XClient client(server.name());
    const testing::WindowId cover = client.createWindow({0, 0, 1440, 900});
    client.map(cover);
    client.sync();
    std::this_thread::sleep_for(3s);
    const double covered = veltrane.cpuOver(3s);
    EXPECT_LT(covered, animating / 10) << "animating " << animating << " s, covered " << covered << " s";

    // Uncovered: drawing resumes.
    client.unmap(cover);
    client.sync();
    const x11::ScreenImage first = veltrane.screen();
    EXPECT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &image) { return image.bgrx != first.bgrx; }, 30s));
}

TEST_F(DesktopEndToEnd, APausedDesktopStandsStill) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    RunningVeltrane veltrane(server.name(),
                             R"({"version":1,"paused":true,"adaptation":true,"desktopIconSetupComplete":true})");
    ASSERT_TRUE(veltrane.waitFor(anythingDrawn, 90s));
    std::this_thread::sleep_for(1s);
    const x11::ScreenImage first = veltrane.screen();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(veltrane.screen().bgrx, first.bgrx);
    RunningVeltrane::save(first, "e2e-desktop-paused.png");
}

TEST_F(DesktopEndToEnd, FirstLaunchOpensTheSetUpWindowAndASecondLaunchReopensIt) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    RunningVeltrane veltrane(server.name(), "{}");
    // The set-up window, 768 × 430 centred on 1440 × 900: its light text column on the left, the beach on
    // the right; no desktop scene behind it.
    const auto setUpShown = [](const x11::ScreenImage &image) {
        const Colour column = RunningVeltrane::at(image, 360, 650), pane = RunningVeltrane::at(image, 1090, 250);
        return column.r > 200 && column.g > 200 && column.b > 200 && pane.b > pane.r + 40 &&
               RunningVeltrane::at(image, 100, 100).r + RunningVeltrane::at(image, 100, 100).g < 30;
    };
    ASSERT_TRUE(veltrane.waitFor(setUpShown, 90s)) << "no set-up window";
    RunningVeltrane::save(veltrane.screen(), "e2e-desktop-setup.png");

    EXPECT_TRUE(testing::launchAgain(server.name())) << "a second launch must hand over and end with status 0";
    EXPECT_EQ(veltrane.process().state(), QProcess::Running);
}

TEST(ProgramCommandLine, HelpAndVersionAnswerWithoutADisplay) {
    const struct {
        const char *argument;
        const char *begins;
    } rows[] = {{"--help", "Usage: Veltrane"}, {"-h", "Usage: Veltrane"}, {"--version", "Veltrane " VELTRANE_VERSION}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.argument);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(VELTRANE_PROGRAM, {row.argument});
        ASSERT_TRUE(program.waitForFinished(20'000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(program.readAllStandardOutput().startsWith(row.begins));
        EXPECT_EQ(program.readAllStandardError(), QByteArray()) << "no display error";
    }
}

// The keyboard as a person uses it: real key events (XTEST) into the windows that openbox gives the focus.
class ShellEndToEnd : public DesktopEndToEnd {
protected:
    testing::WindowManager windowManager{server.name()};
    testing::XClient keyboard{server.name()};

    static constexpr std::uint32_t control = 0xffe3, tab = 0xff09, enter = 0xff0d, space = 0x20;
    bool waitForWindow(const std::string &name, bool shown = true, std::chrono::seconds limit = 60s) {
        return testing::waitForWindow(keyboard, name, shown, limit);
    }
    void launchAgain() { ASSERT_TRUE(testing::launchAgain(server.name())); }
    // Waits until the window named `name` is listed, has the keyboard, and its content is drawn and holds still
    // for a moment: keys sent before its controls exist, or before the window manager has given it the focus,
    // are lost (a slow machine, or a sanitizer build, loads the window's content well after it is mapped).
    bool waitForWindowSettled(const std::string &name, std::chrono::seconds limit = 90s) {
        if (!waitForWindow(name, true, limit))
            return false;
        std::vector<std::uint8_t> previous;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto geometry = keyboard.managedWindowGeometry(name);
            const x11::ScreenImage image = x11::captureScreen(server.name());
            if (geometry && !image.bgrx.empty()) {
                std::vector<std::uint8_t> content;
                for (int y = std::max(0, geometry->y); y < std::min(int(image.height), geometry->y + geometry->height); ++y) {
                    const auto *row = &image.bgrx[(std::size_t(y) * image.width + std::size_t(std::max(0, geometry->x))) * 4];
                    content.insert(content.end(), row, row + std::size_t(std::min(geometry->width, int(image.width) - std::max(0, geometry->x))) * 4);
                }
                const bool drawn = std::adjacent_find(content.begin(), content.end(), std::not_equal_to<>()) != content.end();
                if (drawn && content == previous && keyboard.hasInputFocus(name))
                    return true;
                previous = std::move(content);
            }
            std::this_thread::sleep_for(700ms);
        }
        return false;
    }
};

TEST_F(ShellEndToEnd, MainMenuShortcutsWorkWithTheFocusInsideEveryWindow) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    ASSERT_TRUE(veltrane.waitFor(anythingDrawn, 90s)) << "running, with its desktop drawn";
    launchAgain();
    ASSERT_TRUE(waitForWindowSettled("Veltrane")) << "the browser did not open";
    // The focus moves into the window's content (a sidebar row, then a control).
    keyboard.pressChord({tab});
    keyboard.pressChord({tab});
    RunningVeltrane::save(veltrane.screen(), "e2e-shell-browser-focused.png");

    keyboard.pressChord({control, ','});
    ASSERT_TRUE(waitForWindow("Veltrane Settings")) << "Ctrl+, opens the settings";
    RunningVeltrane::save(veltrane.screen(), "e2e-shell-settings-by-key.png");
    keyboard.pressChord({tab});
    keyboard.pressChord({control, 'w'});
    ASSERT_TRUE(waitForWindow("Veltrane Settings", false)) << "Ctrl+W closes the settings";
    // As a person does, the next key waits until the window manager has given the browser the focus back.
    ASSERT_TRUE(waitForWindowSettled("Veltrane")) << "the browser did not get the focus back";
    keyboard.pressChord({control, 'w'});
    ASSERT_TRUE(waitForWindow("Veltrane", false)) << "Ctrl+W closes the browser";
    EXPECT_EQ(veltrane.process().state(), QProcess::Running) << "closing a window does not quit";

    launchAgain();
    ASSERT_TRUE(waitForWindow("Veltrane"));
    keyboard.pressChord({tab});
    keyboard.pressChord({control, 'q'});
    ASSERT_TRUE(veltrane.process().waitForFinished(20'000)) << "Ctrl+Q quits";
    EXPECT_EQ(veltrane.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(veltrane.process().exitCode(), 0);
}

// Up and Down in the browser's sidebar choose the neighbouring row: the desktop's scene follows, and so does
// the saved choice. Tab then moves on through the controls in order.
TEST_F(ShellEndToEnd, ArrowKeysInTheSidebarChooseTheSceneAndTabWalksOn) {
    static constexpr std::uint32_t up = 0xff52, down = 0xff54;
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    ASSERT_TRUE(veltrane.waitFor(anythingDrawn, 90s)) << "running, with its desktop drawn";
    launchAgain();
    ASSERT_TRUE(waitForWindowSettled("Veltrane")) << "the browser did not open";
    const auto settings = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "app.veltrane.Veltrane/settings.json";
    const auto savedTheme = [&](const std::string &theme) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            if (testing::readFile(settings).find("\"theme\":\"" + theme + "\"") != std::string::npos)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    // Into the sidebar, to its top row ("Free Bundle"), then down past the Beach to the Forest.
    keyboard.pressChord({tab});
    for (int i = 0; i < 4; ++i)
        keyboard.pressChord({up});
    keyboard.pressChord({down});
    keyboard.pressChord({down});
    EXPECT_TRUE(savedTheme("forest")) << "Down chose the Forest";
    RunningVeltrane::save(veltrane.screen(), "e2e-shell-sidebar-forest-by-arrow.png");
    keyboard.pressChord({up});
    EXPECT_TRUE(savedTheme("beach")) << "Up chose the Beach again";
    // Tab walks on in order: the Forest's row, then the Settings button, which Space presses.
    keyboard.pressChord({tab});
    keyboard.pressChord({tab});
    keyboard.pressChord({space});
    EXPECT_TRUE(waitForWindow("Veltrane Settings")) << "two Tabs from the Beach's row reach Settings";
}

TEST_F(ShellEndToEnd, SetUpContinuesToTheBrowserOrQuitsWhenClosed) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    {
        RunningVeltrane veltrane(server.name(), "{}");
        ASSERT_TRUE(waitForWindow("Set Up Your Desktop", true, 90s));
        keyboard.pressChord({enter});
        ASSERT_TRUE(waitForWindow("Veltrane")) << "Continue with access granted opens the browser";
        EXPECT_TRUE(waitForWindow("Set Up Your Desktop", false));
        RunningVeltrane::save(veltrane.screen(), "e2e-shell-browser-after-setup.png");
    }
    RunningVeltrane veltrane(server.name(), "{}");
    ASSERT_TRUE(waitForWindow("Set Up Your Desktop", true, 90s));
    keyboard.pressChord({control, 'w'});
    ASSERT_TRUE(veltrane.process().waitForFinished(20'000)) << "closing the set-up quits";
    EXPECT_EQ(veltrane.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(veltrane.process().exitCode(), 0);
}

} // namespace
} // namespace veltrane
