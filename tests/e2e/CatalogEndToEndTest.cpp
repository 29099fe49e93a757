// A scene from the online catalog, as a person gets it: the program built for the development store, in a copy
// of the application that names the test's own store and is signed as the build signs, shows the store's scene
// in the browser's sidebar; a click downloads it with its progress shown, and the scene then draws the desktop.

#include "tests/e2e/RunningVeltrane.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tools/finder-peer/SessionBus.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::Colour;
using testing::RunningVeltrane;
using testing::isLeafy;
using testing::isLight;
using testing::isSea;
using testing::share;

bool isText(Colour c) { return c.r < 110 && c.g < 110 && c.b < 110; }
bool isStorePicture(Colour c) { return c.r > c.g + 40 && c.r > c.b + 30; }

const fs::path builtApp = fs::path(VELTRANE_PROGRAM).parent_path().parent_path().parent_path();
const fs::path signing = builtApp.parent_path() / "signing";

void replaceFirst(const fs::path &file, const std::string &from, const std::string &to) {
    std::string text = testing::readFile(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << file;
    text.replace(at, from.size(), to);
    testing::writeFile(file, text);
}

// The Beach's bundle once more as the store's scene "lagoon", signed by the build's team.
void makeLagoon(const fs::path &bundle) {
    fs::create_directories(bundle.parent_path());
    fs::copy(builtApp / "Contents/PlugIns/beach.ombrelscene", bundle, fs::copy_options::recursive);
    fs::remove_all(bundle / "Contents/_CodeSignature");
    replaceFirst(bundle / "Contents/Info.plist", "app.veltrane.scene.beach", "app.veltrane.scene.lagoon");
    replaceFirst(bundle / "Contents/Resources/Scene.json", R"("id": "beach")", R"("id": "lagoon")");
    replaceFirst(bundle / "Contents/Resources/Scene.json", R"("title": "Beach")", R"("title": "Lagoon")");
    ASSERT_TRUE(testing::runToEnd({VELTRANE_CODESIGN, "sign-scene", "--key", (signing / "team.key").string(),
                                   "--certificate", (signing / "development.cert").string(), bundle.string()}));
}

// The application copied to `app` with the development-store program, the store at `address` and its
// authority, signed by the build's team.
void makeApplication(const fs::path &app, const std::string &address, const fs::path &authority) {
    fs::create_directories(app.parent_path());
    fs::copy(builtApp, app, fs::copy_options::recursive);
    fs::remove_all(app / "Contents/_CodeSignature");
    fs::copy_file(VELTRANE_DEV_STORE_PROGRAM, app / "Contents/MacOS/Veltrane", fs::copy_options::overwrite_existing);
    testing::writeFile(app / "Contents/Resources/SceneStore.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                       "  <key>downloadURL</key>\n  <string>" + address + "</string>\n</dict>\n</plist>\n");
    fs::copy_file(authority, app / "Contents/Resources/DevStoreCA.pem");
    ASSERT_TRUE(testing::runToEnd({VELTRANE_CODESIGN, "sign-app", "--key", (signing / "team.key").string(),
                                   "--certificate", (signing / "development.cert").string(), app.string()}));
}

// The smallest rectangle of `area` holding every pixel that differs between the two shots.
std::optional<testing::WindowGeometry> changedArea(const x11::ScreenImage &first, const x11::ScreenImage &second,
                                                   const testing::WindowGeometry &area) {
    int left = area.x + area.width, top = area.y + area.height, right = area.x - 1, bottom = area.y - 1;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            const Colour a = RunningVeltrane::at(first, x, y), b = RunningVeltrane::at(second, x, y);
            if (a.r != b.r || a.g != b.g || a.b != b.b)
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < left)
        return std::nullopt;
    return testing::WindowGeometry{left, top, right - left + 1, bottom - top + 1};
}

testing::WindowGeometry united(const testing::WindowGeometry &a, const testing::WindowGeometry &b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - top};
}

// The vertical middles of the rows of text in the column `area`, top to bottom.
std::vector<int> textLines(const x11::ScreenImage &image, const testing::WindowGeometry &area) {
    std::vector<int> middles;
    int start = -1;
    for (int y = area.y; y <= area.y + area.height; ++y) {
        int dark = 0;
        for (int x = area.x; y < area.y + area.height && x < area.x + area.width; ++x)
            dark += isText(RunningVeltrane::at(image, x, y));
        if (dark > 2 && start < 0)
            start = y;
        else if (dark <= 2 && start >= 0) {
            // A thumbnail and its label, which end at other heights, make one row.
            if (!middles.empty() && (start + y) / 2 - middles.back() < 12)
                middles.back() = (middles.back() + (start + y) / 2) / 2;
            else
                middles.push_back((start + y) / 2);
            start = -1;
        }
    }
    return middles;
}

std::string theme() {
    const QJsonDocument settings = QJsonDocument::fromJson(QByteArray::fromStdString(
        testing::readFile(fs::path(std::getenv("XDG_DATA_HOME")) / "app.veltrane.Veltrane/settings.json")));
    return settings.object().value(QStringLiteral("theme")).toString().toStdString();
}

TEST(CatalogEndToEnd, AStoreSceneDownloadsWithItsProgressAndThenDrawsTheDesktop) {
    testing::TemporaryHome home;
    makeLagoon(home.path() / "scenes/lagoon.ombrelscene");
    const fs::path store = home.path() / "store";
    ASSERT_TRUE(testing::runToEnd({VELTRANE_DEV_STORE_TOOL, "layout", store.string(), "--bundle", "dev",
                                   "Development scenes", "--scene", "lagoon", "Lagoon",
                                   (home.path() / "scenes/lagoon.ombrelscene").string()}));
    // The archive comes in slowly enough to watch its progress.
    struct Server : QProcess {
        ~Server() override {
            kill();
            waitForFinished();
        }
    } server;
    server.start(VELTRANE_DEV_STORE_TOOL, {"serve", QString::fromStdString(store.string()), "--port", "0", "--fault",
                                           "/v3/bundles/dev/scenes/lagoon/1", "drip=65536:150"});
    ASSERT_TRUE(server.waitForReadyRead(20'000));
    const std::string serving = server.readLine().trimmed().toStdString();
    std::smatch address;
    ASSERT_TRUE(std::regex_search(serving, address, std::regex("https://127\\.0\\.0\\.1:[0-9]+/"))) << serving;
    const fs::path app = home.path() / "Applications/Veltrane.app";
    makeApplication(app, address.str(), store / "tls/ca.pem");

    testing::PrivateXServer display{1440, 900};
    testing::WindowManager windowManager{display.name()};
    testing::XClient x{display.name()};
    testing::FinderPeerProcess finder(home.path() / "desktop.json", testing::desktopJson({}));
    RunningVeltrane veltrane(display.name(),
                             R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true,"theme":"forest"})",
                             QProcessEnvironment(), QString::fromStdString((app / "Contents/MacOS/Veltrane").string()));
    ASSERT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) { return isLeafy(RunningVeltrane::at(image, 720, 450)); },
                                 90s))
        << "the desktop shows the Forest";
    ASSERT_TRUE(testing::launchAgain(display.name()));
    std::optional<testing::WindowGeometry> window;
    ASSERT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &) { return bool(window = x.managedWindowGeometry("Veltrane")); },
                                 60s));

    // The sidebar lists the free bundle's title, the Beach, the Forest, then the store's bundle and its scene:
    // the last of five rows of text (the column leaves out the header and the Settings line at its foot).
    const testing::WindowGeometry sidebar{window->x, window->y, window->width / 4, window->height};
    const testing::WindowGeometry labels{window->x + 70, window->y + 100, window->width / 4 - 110, window->height - 160};
    std::vector<int> lines;
    ASSERT_TRUE(veltrane.waitFor(
        [&](const x11::ScreenImage &image) {
            lines = textLines(image, labels);
            return share(image, sidebar, isLight) > 0.5 && lines.size() == 5;
        },
        60s))
        << "no store scene in the sidebar";
    RunningVeltrane::save(veltrane.screen(), "e2e-catalog-sidebar.png");
    x.fakeMotion(labels.x + 20, lines.back());
    x.fakeButton(1, true);
    x.fakeButton(1, false);
    x.sync();

    // Downloading: the browser shows its progress; then the scene is installed, chosen and drawn.
    // While the archive comes in, the detail column shows the store's picture of the scene (the development
    // store draws it red) and a progress indicator that turns: between shots only a small square of the
    // column changes, large enough to be seen.
    const auto downloading = [&](const x11::ScreenImage &image) { return share(image, *window, isStorePicture) > 0.15; };
    ASSERT_TRUE(veltrane.waitFor(downloading, 30s)) << "the browser does not show the scene being downloaded";
    RunningVeltrane::save(veltrane.screen(), "e2e-catalog-downloading.png");
    const testing::WindowGeometry detail{sidebar.x + sidebar.width, window->y, window->width - sidebar.width,
                                         window->height};
    // (Pairs in which more changes, as the column lays itself out anew, are passed over.)
    const auto seen = [](const testing::WindowGeometry &box) {
        return box.width >= 12 && box.height >= 12 && box.width <= 48 && box.height <= 48;
    };
    std::optional<testing::WindowGeometry> turning;
    for (int pair = 0; pair < 25 && !(turning && seen(*turning)); ++pair) {
        const x11::ScreenImage first = veltrane.screen();
        std::this_thread::sleep_for(200ms);
        const x11::ScreenImage second = veltrane.screen();
        if (!downloading(first) || !downloading(second))
            break;
        if (const auto changed = changedArea(first, second, detail); changed && changed->width <= 48 && changed->height <= 48)
            turning = turning ? united(*turning, *changed) : *changed;
    }
    ASSERT_TRUE(turning) << "nothing turns while the scene downloads";
    EXPECT_TRUE(seen(*turning)) << "the progress indicator is " << turning->width << "×" << turning->height
                                << " pixels: too small to be seen";

    EXPECT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) { return isSea(RunningVeltrane::at(image, 1400, 870)); },
                                 120s))
        << "the downloaded scene does not draw the desktop";
    RunningVeltrane::save(veltrane.screen(), "e2e-catalog-installed.png");
    EXPECT_TRUE(veltrane.waitFor([](const x11::ScreenImage &) { return theme() == "lagoon"; }, 20s))
        << "the downloaded scene is not kept as the chosen one";
    EXPECT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &image) { return share(image, *window, isSea) > 0.15; }, 30s))
        << "the browser does not preview the installed scene live";
}

} // namespace
} // namespace veltrane
