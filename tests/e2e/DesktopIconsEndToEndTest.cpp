// The scene and a real file manager's desktop icons on one screen: Xvfb with openbox, pcmanfm, caja,
// xfdesktop (its settings in xfconfd, started on the test's session bus) or nemo-desktop (nemo under a
// compositor), started before or after Veltrane. The file manager is first shot
// alone; its icons are found in that shot and served to Veltrane by the stand-in Finder. Then, with both
// running, every icon's pixels must be as the file manager drew them alone and the scene must show nearly
// everywhere else, animating.

#include "tests/e2e/RunningVeltrane.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QColor>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <iostream>
#include <array>
#include <map>
#include <numeric>
#include <sstream>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RunningVeltrane;

// Another program of the desktop session, ended with SIGTERM (then killed) when the object goes.
class SessionProgram {
public:
    // `quiet`: its messages are dropped (file managers say much that tests need not show).
    SessionProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   bool quiet = true) {
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QProcess::nullDevice());
        if (quiet)
            process_.setStandardErrorFile(QProcess::nullDevice());
        else
            process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        if (!process_.waitForStarted(10'000))
            throw std::runtime_error(program.toStdString() + " did not start");
    }
    ~SessionProgram() {
        process_.terminate();
        if (!process_.waitForFinished(5'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

// The root window's 32-bit property `name` on `display`.
std::vector<std::uint32_t> rootProperty(const std::string &display, const char *name) {
    xcb_connection_t *c = xcb_connect(display.c_str(), nullptr);
    std::vector<std::uint32_t> values;
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        if (atom) {
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
            if (property && property->format == 32) {
                const auto *items = static_cast<const std::uint32_t *>(xcb_get_property_value(property));
                values.assign(items, items + xcb_get_property_value_length(property) / 4);
            }
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return values;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

struct Box {
    int x0, y0, x1, y1; // inclusive
};

int difference(const x11::ScreenImage &a, const x11::ScreenImage &b, std::size_t pixel) {
    int most = 0;
    for (int channel = 0; channel < 3; ++channel)
        most = std::max(most, std::abs(int(a.bgrx[pixel * 4 + channel]) - int(b.bgrx[pixel * 4 + channel])));
    return most;
}

// The most common colour of a shot (the desktop's background where a file manager draws it alone), as
// B, G, R bytes.
std::array<std::uint8_t, 3> backgroundOf(const x11::ScreenImage &shot) {
    std::map<std::array<std::uint8_t, 3>, int> counts;
    for (std::size_t i = 0; i < shot.bgrx.size(); i += 4 * 97)
        ++counts[{shot.bgrx[i], shot.bgrx[i + 1], shot.bgrx[i + 2]}];
    return std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
}

// Within `tolerance` of the background in every channel.
bool onBackground(const x11::ScreenImage &shot, std::size_t pixel, const std::array<std::uint8_t, 3> &background,
                  int tolerance = 24) {
    for (int channel = 0; channel < 3; ++channel)
        if (std::abs(int(shot.bgrx[pixel * 4 + channel]) - int(background[channel])) > tolerance)
            return false;
    return true;
}

// The file manager's icons in a shot of its desktop alone: boxes around the pixels off the background, pixels
// closer than a few apart joined into one box.
std::vector<Box> findIcons(const x11::ScreenImage &shot) {
    const int width = int(shot.width), height = int(shot.height);
    const auto background = backgroundOf(shot);
    const int cell = 4, columns = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    std::vector<int> marked(std::size_t(columns) * rows, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!onBackground(shot, std::size_t(y) * width + x, background))
                marked[std::size_t(y / cell) * columns + x / cell] = 1;
        }
    // Connected marked cells, neighbours up to two cells apart.
    std::vector<Box> boxes;
    std::vector<int> seen(marked.size(), 0);
    for (int start = 0; start < int(marked.size()); ++start) {
        if (!marked[start] || seen[start])
            continue;
        Box box{width, height, -1, -1};
        std::vector<int> stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int cx = at % columns, cy = at / columns;
            box = {std::min(box.x0, cx * cell), std::min(box.y0, cy * cell),
                   std::max(box.x1, std::min(width - 1, cx * cell + cell - 1)),
                   std::max(box.y1, std::min(height - 1, cy * cell + cell - 1))};
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= columns || ny >= rows)
                        continue;
                    const int next = ny * columns + nx;
                    if (marked[next] && !seen[next]) {
                        seen[next] = 1;
                        stack.push_back(next);
                    }
                }
        }
        boxes.push_back(box);
    }
    return boxes;
}

// A stand-in desktop whose icon boxes (icon with label below) hold the found boxes: one icon size large
// enough for the largest, each icon centred on its box.
std::string desktopHolding(const std::vector<Box> &boxes) {
    const int text = 12, extra = 2 * text + 6; // the label below the icon
    int size = 48;
    for (const Box &box : boxes)
        size = std::max({size, box.x1 - box.x0 + 3, box.y1 - box.y0 + 3 - extra});
    std::vector<std::pair<int, int>> centres;
    for (const Box &box : boxes) {
        const int height = box.y1 - box.y0 + 1;
        centres.emplace_back((box.x0 + box.x1 + 1) / 2, box.y0 + size / 2 - (size + extra - height) / 2);
    }
    return testing::desktopJson(centres, size);
}

struct Desktop {
    const char *name;
    QString program;
    QStringList arguments;
    bool compositor;
    bool fileManagerFirst;
};

std::string caseName(const ::testing::TestParamInfo<Desktop> &info) {
    return std::string(info.param.name) + (info.param.fileManagerFirst ? "_first" : "_after");
}
void PrintTo(const Desktop &desktop, std::ostream *out) { *out << caseName({desktop, 0}); }

class DesktopIconsEndToEnd : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override {
        config = fs::path(std::getenv("XDG_CONFIG_HOME"));
        const fs::path desktop = fs::path(std::getenv("HOME")) / "Desktop";
        fs::create_directories(desktop / "Notes");
        testing::writeFile(desktop / "a.txt", "a");
        testing::writeFile(desktop / "b.txt", "b");
        // One flat background colour, far from any of the scene's, for every file manager through its own settings.
        fs::create_directories(config / "pcmanfm/default");
        fs::create_directories(config / "glib-2.0/settings");
        testing::writeFile(config / "pcmanfm/default/desktop-items-0.conf",
                           "[*]\nwallpaper_mode=color\ndesktop_bg=#ff00ff\ndesktop_fg=#ffffff\ndesktop_shadow=#000000\n");
        testing::writeFile(config / "glib-2.0/settings/keyfile",
                           "[org/mate/desktop/background]\npicture-filename=''\npicture-options='none'\n"
                           "primary-color='#ff00ff'\ncolor-shading-type='solid'\n\n"
                           "[org/cinnamon/desktop/background]\npicture-uri=''\npicture-options='none'\n"
                           "primary-color='#ff00ff'\ncolor-shading-type='solid'\n\n"
                           "[org/nemo/preferences]\ntreat-root-as-normal=true\n");
        writeXfdesktopBackdrop("<property name=\"color-style\" type=\"int\" value=\"0\"/>"
                               "<property name=\"image-style\" type=\"int\" value=\"0\"/>"
                               "<property name=\"rgba1\" type=\"array\"><value type=\"double\" value=\"1\"/>"
                               "<value type=\"double\" value=\"0\"/><value type=\"double\" value=\"1\"/>"
                               "<value type=\"double\" value=\"1\"/></property>");
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", QString::fromStdString(server.name()));
        environment.insert("GSETTINGS_BACKEND", "keyfile");
        environment.insert("NO_AT_BRIDGE", "1");
        environment.insert("XDG_CURRENT_DESKTOP", "");
        startSessionBus();
        // Now and then, on a loaded machine, openbox runs without ever taking the screen: it gets two more
        // chances.
        bool managing = false;
        for (int attempt = 0; attempt < 3 && !managing; ++attempt) {
            windowManager.reset();
            windowManager.emplace("openbox", QStringList{"--sm-disable"}, environment, false);
            managing = waitUntil([&] { return !rootProperty(server.name(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 20s);
        }
        ASSERT_TRUE(managing) << "openbox did not start" << (windowManager->running() ? "" : ": it ended");
        if (GetParam().compositor)
            compositor.emplace("xcompmgr", QStringList{}, environment);
    }

    // xfdesktop's backdrop of the first workspace on Xvfb's one monitor ("screen"), as xfconfd reads it
    // from its file when it starts.
    void writeXfdesktopBackdrop(const std::string &properties) {
        fs::create_directories(config / "xfce4/xfconf/xfce-perchannel-xml");
        testing::writeFile(config / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channel name=\"xfce4-desktop\" version=\"1.0\">"
                           "<property name=\"backdrop\" type=\"empty\"><property name=\"screen0\" type=\"empty\">"
                           "<property name=\"monitorscreen\" type=\"empty\"><property name=\"workspace0\" type=\"empty\">" +
                               properties + "</property></property></property></property></channel>\n");
    }

    void startSessionBus() {
        bus.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForReadyRead(10'000)) << "no session bus";
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(bus.readLine()).trimmed());
    }
    void TearDown() override {
        bus.terminate();
        bus.waitForFinished(5'000);
    }

    void startFileManager() { fileManager.emplace(GetParam().program, GetParam().arguments, environment); }

    // A shot once the file manager's desktop has stood still for a second.
    std::optional<x11::ScreenImage> settledShot(const std::function<bool(const x11::ScreenImage &)> &accept) {
        std::optional<x11::ScreenImage> last;
        int still = 0;
        const bool settled = waitUntil(
            [&] {
                x11::ScreenImage shot = x11::captureScreen(server.name());
                still = last && shot.bgrx == last->bgrx && accept(shot) ? still + 1 : 0;
                last = std::move(shot);
                return still >= 5;
            },
            60s);
        return settled ? last : std::nullopt;
    }

    // The file manager's desktop alone, settled with its icons drawn and saved as `artifact`; the file
    // manager is stopped again.
    std::optional<x11::ScreenImage> shotAlone(const std::string &artifact) {
        startFileManager();
        auto alone = settledShot([](const x11::ScreenImage &shot) { return !findIcons(shot).empty(); });
        if (alone)
            RunningVeltrane::save(*alone, artifact);
        fileManager.reset();
        return alone;
    }

    testing::TemporaryHome home;
    testing::PrivateXServer server{1440, 900};
    fs::path config;
    QProcessEnvironment environment;
    QProcess bus;
    std::optional<SessionProgram> windowManager, compositor, fileManager;
};

TEST_P(DesktopIconsEndToEnd, TheIconsShowAsDrawnAloneOverAnAnimatedScene) {
    const std::string label = caseName({GetParam(), 0});
    const auto alone = shotAlone("e2e-icons-" + label + "-alone.png");
    ASSERT_TRUE(alone) << "the file manager drew no icons";
    const std::vector<Box> icons = findIcons(*alone);

    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopHolding(icons));
    const std::string settings = R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})";
    std::optional<RunningVeltrane> veltrane;
    if (GetParam().fileManagerFirst) {
        startFileManager();
        ASSERT_TRUE(settledShot([&](const x11::ScreenImage &shot) { return findIcons(shot).size() == icons.size(); }));
        veltrane.emplace(server.name(), settings, environment);
    } else {
        veltrane.emplace(server.name(), settings, environment);
        ASSERT_TRUE(veltrane->waitFor(
            [&](const x11::ScreenImage &shot) {
                return std::count(shot.bgrx.begin(), shot.bgrx.end(), 0) < std::ptrdiff_t(shot.bgrx.size() / 2);
            },
            90s))
            << "no scene";
        startFileManager();
    }

    // Each icon's own pixels as drawn alone; the scene everywhere else, nearly. Faint pixels (label shadows,
    // soft edges) blend with whatever lies below a see-through icon window: only those clearly off the
    // background alone count as the icon's.
    struct Measure {
        double worstIcon = 0, scene = 0;
    };
    const auto background = backgroundOf(*alone);
    const auto measure = [&](const x11::ScreenImage &shot) {
        Measure m{1, 0};
        std::vector<char> inIcon(std::size_t(shot.width) * shot.height, 0);
        for (const Box &box : icons) {
            int same = 0, all = 0;
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x) {
                    const std::size_t pixel = std::size_t(y) * shot.width + x;
                    inIcon[pixel] = 1;
                    if (onBackground(*alone, pixel, background, 64))
                        continue;
                    ++all;
                    same += difference(shot, *alone, pixel) <= 24;
                }
            m.worstIcon = std::min(m.worstIcon, double(same) / all);
        }
        std::size_t scene = 0;
        for (std::size_t pixel = 0; pixel < inIcon.size(); ++pixel)
            scene += !inIcon[pixel] && difference(shot, *alone, pixel) > 24;
        m.scene = double(scene) / double(inIcon.size());
        return m;
    };
    Measure last;
    const bool both = veltrane->waitFor(
        [&](const x11::ScreenImage &shot) {
            last = measure(shot);
            return last.worstIcon >= 0.95 && last.scene >= 0.90;
        },
        90s);
    const x11::ScreenImage together = veltrane->screen();
    RunningVeltrane::save(together, "e2e-icons-" + label + "-with-scene.png");
    std::cout << label << ": worst icon " << last.worstIcon << " as drawn alone, scene on " << last.scene
              << " of the screen\n";
    ASSERT_TRUE(both) << "worst icon " << last.worstIcon << " as drawn alone, scene on " << last.scene
                      << " of the screen";

    // Animating: the scene changes between two shots, the icons stay.
    ASSERT_TRUE(veltrane->waitFor([&](const x11::ScreenImage &shot) { return shot.bgrx != together.bgrx; }, 30s));
    EXPECT_GE(measure(veltrane->screen()).worstIcon, 0.95);
}

INSTANTIATE_TEST_SUITE_P(
    FileManagers, DesktopIconsEndToEnd,
    ::testing::Values(Desktop{"pcmanfm", "pcmanfm", {"--desktop"}, false, true},
                      Desktop{"pcmanfm", "pcmanfm", {"--desktop"}, false, false},
                      Desktop{"caja", "caja", {"--force-desktop", "--no-default-window"}, false, true},
                      Desktop{"caja", "caja", {"--force-desktop", "--no-default-window"}, false, false},
                      Desktop{"nemo_composited", "nemo-desktop", {}, true, true},
                      Desktop{"nemo_composited", "nemo-desktop", {}, true, false},
                      Desktop{"xfdesktop", "xfdesktop", {"--sm-client-disable"}, false, true},
                      Desktop{"xfdesktop", "xfdesktop", {"--sm-client-disable"}, false, false}),
    caseName);

// The value of `key` in `group` of a key file as a file manager or GSettings' key-file back end wrote it;
// empty when absent.
std::string keyFileValue(const fs::path &file, const std::string &group, const std::string &key) {
    std::istringstream lines(testing::readFile(file));
    std::string line, current;
    while (std::getline(lines, line)) {
        if (line.starts_with("["))
            current = line.substr(1, line.find(']') - 1);
        else if (current == group && line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    }
    return {};
}

// Under an opaque icon window the holes at the icons show the file manager's own wallpaper: with consent it
// is a still of the scene while Veltrane runs, and the user's own comes back when Veltrane quits, and at
// the next start after a crash.
class IconProgramWallpaperEndToEnd : public DesktopIconsEndToEnd {
protected:
    // The user's wallpaper: a picture of one flat colour (the lone shot's background), zoomed to the screen.
    void setOwnWallpaper() {
        ownPicture = home.path() / "own wallpaper.png";
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(QColor(0xff, 0x00, 0xff));
        ASSERT_TRUE(picture.save(QString::fromStdString(ownPicture.string())));
        if (GetParam().program == "pcmanfm")
            testing::writeFile(config / "pcmanfm/default/desktop-items-0.conf",
                               "[*]\nwallpaper_mode=crop\nwallpaper=" + ownPicture.string() +
                                   "\ndesktop_fg=#ffffff\ndesktop_shadow=#000000\n");
        else if (GetParam().program == "caja")
            testing::writeFile(config / "glib-2.0/settings/keyfile",
                               "[org/mate/desktop/background]\npicture-filename='" + ownPicture.string() +
                                   "'\npicture-options='zoom'\n");
        else // zoomed: image style 5
            writeXfdesktopBackdrop("<property name=\"image-style\" type=\"int\" value=\"5\"/>"
                                   "<property name=\"last-image\" type=\"string\" value=\"" + ownPicture.string() + "\"/>");
    }
    // The program's wallpaper setting as it stores it: the picture and how it is fitted.
    std::pair<std::string, std::string> wallpaperSetting() const {
        if (GetParam().program == "pcmanfm") {
            const fs::path file = config / "pcmanfm/default/desktop-items-0.conf";
            return {keyFileValue(file, "*", "wallpaper"), keyFileValue(file, "*", "wallpaper_mode")};
        }
        if (GetParam().program == "xfdesktop") {
            const auto query = [&](const QString &property) {
                QProcess xfconf;
                xfconf.setProcessEnvironment(environment);
                xfconf.start("xfconf-query", {"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorscreen/workspace0/" + property});
                xfconf.waitForFinished(10'000);
                return xfconf.readAllStandardOutput().trimmed().toStdString();
            };
            return {query("last-image"), query("image-style")};
        }
        const fs::path file = config / "glib-2.0/settings/keyfile";
        return {keyFileValue(file, "org/mate/desktop/background", "picture-filename"),
                keyFileValue(file, "org/mate/desktop/background", "picture-options")};
    }
    bool showsStill() const { return wallpaperSetting().first.find("desktop-still-") != std::string::npos; }

    fs::path ownPicture;
};

TEST_P(IconProgramWallpaperEndToEnd, TheIconsSitOnTheSceneAndTheUsersWallpaperComesBack) {
    const std::string label = caseName({GetParam(), 0});
    setOwnWallpaper();
    const auto alone = shotAlone("e2e-wallpaper-" + label + "-alone.png");
    ASSERT_TRUE(alone) << "the file manager drew no icons";
    const std::vector<Box> icons = findIcons(*alone);
    const auto own = wallpaperSetting();
    ASSERT_NE(own.first.find("own wallpaper.png"), std::string::npos) << own.first;

    testing::FinderPeerProcess finder(home.path() / "desktop.json", desktopHolding(icons));
    const std::string settings = R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})";
    startFileManager();
    ASSERT_TRUE(settledShot([&](const x11::ScreenImage &shot) { return findIcons(shot).size() == icons.size(); }));
    std::optional<RunningVeltrane> veltrane;
    veltrane.emplace(server.name(), settings, environment);
    ASSERT_TRUE(waitUntil([&] { return showsStill(); }, 120s)) << "still " << wallpaperSetting().first;
    EXPECT_NE(testing::readFile(RunningVeltrane::settingsFile()).find("own wallpaper.png"), std::string::npos)
        << "the user's setting is not kept in Veltrane's settings";

    // Around every icon, where the hole shows the file manager's wallpaper, the pixels are the still's (the
    // sand and sea there do not move); the icons' own pixels, as drawn alone, are left out.
    std::string stillPath = wallpaperSetting().first;
    std::erase(stillPath, '\'');
    const QImage still = QImage(QString::fromStdString(stillPath)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(still.size(), QSize(int(alone->width), int(alone->height))) << stillPath;
    still.save(QString::fromStdString(testing::testArtifactPath("e2e-wallpaper-" + label + "-still.png").string()));
    const auto background = backgroundOf(*alone);
    const auto asStillNearIcons = [&](const x11::ScreenImage &shot) {
        int same = 0, all = 0;
        for (const Box &box : icons)
            for (int y = std::max(0, box.y0 - 12); y <= std::min(int(shot.height) - 1, box.y1 + 12); ++y)
                for (int x = std::max(0, box.x0 - 12); x <= std::min(int(shot.width) - 1, box.x1 + 12); ++x) {
                    const std::size_t pixel = std::size_t(y) * shot.width + x;
                    if (!onBackground(*alone, pixel, background, 64))
                        continue;
                    const QRgb expected = still.pixel(x, y);
                    const std::uint8_t *seen = &shot.bgrx[pixel * 4];
                    ++all;
                    same += std::abs(seen[2] - qRed(expected)) <= 24 && std::abs(seen[1] - qGreen(expected)) <= 24 &&
                            std::abs(seen[0] - qBlue(expected)) <= 24;
                }
        return double(same) / all;
    };
    double share = 0;
    const bool seamless = veltrane->waitFor(
        [&](const x11::ScreenImage &shot) {
            share = asStillNearIcons(shot);
            return share >= 0.95;
        },
        60s);
    RunningVeltrane::save(veltrane->screen(), "e2e-wallpaper-" + label + "-on-the-scene.png");
    std::cout << label << ": " << share << " of the pixels around the icons as in the still\n";
    EXPECT_TRUE(seamless) << share << " of the pixels around the icons as in the still";

    // Quit.
    veltrane->process().terminate();
    ASSERT_TRUE(veltrane->process().waitForFinished(60'000));
    EXPECT_TRUE(waitUntil([&] { return wallpaperSetting() == own; }, 20s))
        << "after quitting: " << wallpaperSetting().first << " " << wallpaperSetting().second;
    EXPECT_EQ(testing::readFile(RunningVeltrane::settingsFile()).find("iconProgramWallpaper"), std::string::npos);

    // A crash leaves the still; the next start, here with no file manager running, puts the user's back.
    veltrane.emplace(server.name(), "", environment);
    ASSERT_TRUE(waitUntil([&] { return showsStill(); }, 120s)) << "still " << wallpaperSetting().first;
    veltrane->process().kill();
    veltrane->process().waitForFinished(10'000);
    ASSERT_TRUE(showsStill());
    fileManager.reset();
    veltrane.emplace(server.name(), "", environment);
    EXPECT_TRUE(waitUntil([&] { return wallpaperSetting() == own; }, 60s))
        << "after a crash: " << wallpaperSetting().first << " " << wallpaperSetting().second;
}

INSTANTIATE_TEST_SUITE_P(
    FileManagers, IconProgramWallpaperEndToEnd,
    ::testing::Values(Desktop{"pcmanfm", "pcmanfm", {"--desktop"}, false, true},
                      Desktop{"caja", "caja", {"--force-desktop", "--no-default-window"}, false, true},
                      Desktop{"xfdesktop", "xfdesktop", {"--sm-client-disable"}, false, true}),
    caseName);

} // namespace
} // namespace veltrane
