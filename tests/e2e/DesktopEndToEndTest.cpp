// The program as a person runs it: Veltrane on a private X server with the stand-in Finder serving a
// desktop from its JSON file, the scene drawn on lavapipe, looked at through screenshots of the root window.

#include "platform/x11/DesktopWindow.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string desktopJson(const std::vector<std::pair<int, int>> &icons) {
    std::string items;
    for (const auto &[x, y] : icons)
        items += (items.empty() ? "" : ",") + ("[" + std::to_string(x) + "," + std::to_string(y) + "]");
    return R"({"consent":"granted","items":[)" + items +
           R"(],"iconSize":64,"textSize":12,"labelPosition":"lbot","arrangement":"narr"})";
}

struct Colour {
    int r, g, b;
};

class RunningVeltrane {
public:
    RunningVeltrane(const std::string &display, const std::string &settings) : display_(display) {
        const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "app.veltrane.Veltrane";
        fs::create_directories(folder);
        testing::writeFile(folder / "settings.json", settings);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromStdString(display));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(VELTRANE_PROGRAM, {});
        if (!process_.waitForStarted(10'000))
            throw std::runtime_error("Veltrane did not start");
    }
    ~RunningVeltrane() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }
    x11::ScreenImage screen() const { return x11::captureScreen(display_); }
    static Colour at(const x11::ScreenImage &image, int x, int y) {
        const std::uint8_t *pixel = &image.bgrx[(std::size_t(y) * image.width + std::size_t(x)) * 4];
        return {pixel[2], pixel[1], pixel[0]};
    }
    // Waits until `accept` holds for a screenshot; false after `limit`.
    bool waitFor(const std::function<bool(const x11::ScreenImage &)> &accept, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const x11::ScreenImage image = screen();
            if (!image.bgrx.empty() && accept(image))
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    static void save(const x11::ScreenImage &image, const std::string &name) {
        QImage picture(image.bgrx.data(), int(image.width), int(image.height), QImage::Format_RGB32);
        picture.save(QString::fromStdString(testing::testArtifactPath(name).string()));
    }
    QProcess &process() { return process_; }

private:
    std::string display_;
    QProcess process_;
};

bool isLand(Colour c) { return c.r > c.b + 40; }  // sand
bool isWater(Colour c) { return c.b > c.r + 40; } // sea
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

TEST_F(DesktopEndToEnd, APausedDesktopStandsStill) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"paused":true})");
    ASSERT_TRUE(veltrane.waitFor(anythingDrawn, 90s));
    std::this_thread::sleep_for(1s);
    const x11::ScreenImage first = veltrane.screen();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(veltrane.screen().bgrx, first.bgrx);
    RunningVeltrane::save(first, "e2e-desktop-paused.png");
}

} // namespace
} // namespace veltrane
