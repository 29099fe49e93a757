// The helper against the real icon programs: PCManFM, Caja, xfdesktop and Nemo each draw a desktop folder
// on a private X server under a window manager, with a private session bus. Every icon the program draws
// is found by its pixels against the program's plain background, and the helper must answer each one
// within 4 pixels of its centre, with nothing missing and nothing extra: on the untouched desktop, then
// after two icons were dragged with the real pointer (XTEST).

#include "Veltrane/desktop/FinderGeometry.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tools/finder-peer/SessionBus.hpp"

#include <QCoro/QCoroTask>
#include <QImage>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cmath>
#include <functional>
#include <thread>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int screenWidth = 1440, screenHeight = 900;

QImage screenshot(XClient &client) {
    auto *c = static_cast<xcb_connection_t *>(client.connection());
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, client.root(), 0, 0, screenWidth, screenHeight, ~0u), nullptr);
    if (!reply)
        return {};
    QImage image(xcb_get_image_data(reply), screenWidth, screenHeight, QImage::Format_RGB32);
    QImage copy = image.copy();
    std::free(reply);
    return copy;
}

// The icon images of `iconSize` on a plain background (the colour of the bottom-right corner): groups of
// touching pixels that differ from it, at least half an icon tall (taller than a line of label text, and
// than an emblem drawn apart from its icon). A group's centre is that of its solid core (the rows and columns at least half as full as
// the fullest), so that an emblem at a corner does not pull it aside.
std::vector<Point> drawnIcons(const QImage &image, int iconSize) {
    const int width = image.width(), height = image.height();
    const QRgb background = image.pixel(width - 1, height - 1);
    auto differs = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
                   std::abs(qBlue(pixel) - qBlue(background)) > 48;
    };
    std::vector<char> seen(std::size_t(width) * height, 0);
    std::vector<Point> icons;
    for (int start = 0; start < width * height; ++start) {
        if (seen[start] || !differs(start % width, start / width))
            continue;
        std::vector<int> group{start}, stack{start};
        seen[start] = 1;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = at % width + dx, y = at / width + dy;
                    if (x < 0 || y < 0 || x >= width || y >= height || seen[y * width + x] || !differs(x, y))
                        continue;
                    seen[y * width + x] = 1;
                    group.push_back(y * width + x);
                    stack.push_back(y * width + x);
                }
        }
        std::map<int, int> columns, rows;
        for (int at : group) {
            ++columns[at % width];
            ++rows[at / width];
        }
        auto core = [](const std::map<int, int> &counts) {
            int fullest = 0;
            for (auto [at, count] : counts)
                fullest = std::max(fullest, count);
            int low = INT_MAX, high = INT_MIN;
            for (auto [at, count] : counts)
                if (2 * count >= fullest) {
                    low = std::min(low, at);
                    high = std::max(high, at);
                }
            return std::pair(low, high);
        };
        const auto [left, right] = core(columns);
        const auto [top, bottom] = core(rows);
        if (2 * (bottom - top) >= iconSize && 3 * (right - left) >= iconSize)
            icons.push_back({(left + right + 1) / 2.0, (top + bottom + 1) / 2.0});
    }
    return icons;
}

std::string describe(const std::vector<Point> &points) {
    std::string text;
    for (const auto &point : points)
        text += "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ") ";
    return text;
}

// Each drawn icon with the helper's nearest answer; empty when every drawn icon has an answer within
// `tolerance` pixels and there are as many answers as drawn icons.
std::string mismatches(const std::vector<Point> &drawn, const std::vector<Point> &answered, double tolerance) {
    std::string problems;
    for (const auto &icon : drawn) {
        double nearest = INFINITY;
        for (const auto &answer : answered)
            nearest = std::min(nearest, std::hypot(answer.x - icon.x, answer.y - icon.y));
        if (nearest > tolerance)
            problems += "drawn at (" + std::to_string(icon.x) + ", " + std::to_string(icon.y) + "): nearest answer " +
                        std::to_string(nearest) + " px away\n";
    }
    if (drawn.size() != answered.size())
        problems += std::to_string(drawn.size()) + " drawn, " + std::to_string(answered.size()) + " answered\n";
    if (!problems.empty())
        problems += "drawn: " + describe(drawn) + "\nanswered: " + describe(answered);
    return problems;
}

struct IconProgram {
    const char *name;                                       // VELTRANE_DESKTOP_ICONS
    const char *test;                                       // names the screenshots
    int iconSize;
    std::function<void(const fs::path &home)> configure;   // plain background, what the program shows
    std::vector<std::string> command;
};

class IconProgramsTest : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(desktop / "A folder");
        fs::create_directories(desktop / "Projects");
        for (const char *name : {"notes with spaces.txt", "über ñame.txt", "plain.txt", "photo.png", "zeta report.pdf",
                                 "README", ".hidden"})
            writeFile(desktop / name, "x\n");
        fs::create_symlink("plain.txt", desktop / "link.txt");
        writeFile(desktop / "launcher.desktop",
                  "[Desktop Entry]\nType=Application\nName=Launcher\nExec=true\nIcon=utilities-terminal\n");
    }

    void setting(const std::string &schema, const std::string &key, const std::string &value) {
        ASSERT_TRUE(runToEnd({"gsettings", "set", schema, key, value})) << schema << " " << key;
    }

    // The program's icons as drawn, once two screenshots in a row agree.
    std::vector<Point> settledIcons(XClient &client, const std::string &artifact, int iconSize) {
        std::vector<Point> previous, current;
        QImage image;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(700ms);
            image = screenshot(client);
            current = drawnIcons(image, iconSize);
            if (!current.empty() && current == previous)
                break;
            previous = current;
        }
        image.save(QString::fromStdString(testArtifactPath(artifact).string()));
        return current;
    }

    std::vector<Point> answered() {
        FinderGeometry geometry;
        Display display;
        display.global = display.work = {{0, 0}, {4000, 4000}};
        std::vector<Point> centres;
        for (const auto &icon : QCoro::waitFor(geometry.read(display, true)).icons)
            centres.push_back(icon.center);
        return centres;
    }

    // Compares until the helper agrees with the screen (the program saves its positions and the helper
    // notices them a moment after the icons are drawn) or 20 seconds passed.
    // Within 4 pixels for 48-pixel icons, in proportion for others (a glyph stands as far off its box's
    // centre as the icon's artist drew it).
    std::string compare(XClient &client, const std::string &artifact, int iconSize) {
        std::string problems;
        const auto until = std::chrono::steady_clock::now() + 20s;
        do {
            problems = mismatches(settledIcons(client, artifact, iconSize), answered(), 4.0 * iconSize / 48);
        } while (!problems.empty() && std::chrono::steady_clock::now() < until);
        return problems;
    }

    IconProgram caja(const char *test, int iconSize, const char *zoom) {
        return {"caja", test, iconSize,
                [this, zoom](const fs::path &) {
                    setting("org.mate.background", "picture-filename", "''");
                    setting("org.mate.background", "color-shading-type", "solid");
                    setting("org.mate.background", "primary-color", "#204060");
                    setting("org.mate.caja.icon-view", "default-zoom-level", zoom);
                },
                {"caja", "--force-desktop", "--no-default-window"}};
    }

    void drag(XClient &client, Point from, Point to) {
        client.fakeMotion(int(from.x), int(from.y));
        client.sync();
        std::this_thread::sleep_for(200ms);
        client.fakeButton(1, true);
        client.sync();
        for (int step = 1; step <= 12; ++step) {
            std::this_thread::sleep_for(40ms);
            client.fakeMotion(int(from.x + (to.x - from.x) * step / 12), int(from.y + (to.y - from.y) * step / 12));
            client.sync();
        }
        std::this_thread::sleep_for(300ms);
        client.fakeButton(1, false);
        client.sync();
        std::this_thread::sleep_for(500ms);
        // A click on the empty desktop: the moved icon is no longer drawn selected.
        client.fakeMotion(screenWidth - 30, screenHeight - 30);
        client.fakeButton(1, true);
        client.fakeButton(1, false);
        client.sync();
    }

    void check(const IconProgram &program) {
        ScopedEnvironment settings("GSETTINGS_BACKEND", "keyfile");
        program.configure(home.path() / "home");
        PrivateXServer server(screenWidth, screenHeight);
        ScopedEnvironment display("DISPLAY", server.name());
        XClient client(server.name());
        ChildProgram windowManager({"openbox"});
        std::this_thread::sleep_for(1s);
        ChildProgram icons(program.command);
        ScopedEnvironment which("VELTRANE_DESKTOP_ICONS", program.name);
        auto peer = FinderPeerProcess::realDesktop();

        const std::string name = program.test;
        EXPECT_EQ(compare(client, "desktop-" + name + "-untouched.png", program.iconSize), "") << "untouched";
        auto drawn = settledIcons(client, "desktop-" + name + "-untouched.png", program.iconSize);
        ASSERT_GE(drawn.size(), 10u) << describe(drawn);
        // Two icons of the first column dragged into the middle of the screen.
        drag(client, drawn[drawn.size() / 2], {700, 400});
        drawn = settledIcons(client, "desktop-" + name + "-dragged.png", program.iconSize);
        drag(client, drawn[1], {1000, 250});
        EXPECT_EQ(compare(client, "desktop-" + name + "-dragged.png", program.iconSize), "") << "after the drags";
    }

    TemporaryHome home;
    SessionBus bus;
    fs::path desktop = home.path() / "home" / "Desktop";
};

void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    writeFile(path, text);
}

} // namespace

TEST_F(IconProgramsTest, Pcmanfm) {
    check({"pcmanfm", "pcmanfm", 48,
           [](const fs::path &) {
               writeText(fs::path(getenv("XDG_CONFIG_HOME")) / "pcmanfm/default/desktop-items-0.conf",
                         "[*]\nwallpaper_mode=color\ndesktop_bg=#204060\n");
           },
           {"pcmanfm", "--desktop", "--profile", "default"}});
}

TEST_F(IconProgramsTest, Caja) { check(caja("caja", 48, "standard")); }

TEST_F(IconProgramsTest, CajaAtALargerZoom) { check(caja("caja-large", 72, "large")); }

TEST_F(IconProgramsTest, Xfdesktop) {
    check({"xfdesktop", "xfdesktop", 48,
           [](const fs::path &) {
               std::string workspaces;
               for (int i = 0; i < 4; ++i)
                   workspaces += "<property name=\"workspace" + std::to_string(i) +
                                 "\" type=\"empty\"><property name=\"color-style\" type=\"int\" value=\"0\"/>"
                                 "<property name=\"image-style\" type=\"int\" value=\"0\"/>"
                                 "<property name=\"rgba1\" type=\"array\"><value type=\"double\" value=\"0.125490\"/>"
                                 "<value type=\"double\" value=\"0.250980\"/><value type=\"double\" value=\"0.376471\"/>"
                                 "<value type=\"double\" value=\"1\"/></property></property>";
               writeText(fs::path(getenv("XDG_CONFIG_HOME")) / "xfce4/xfconf/xfce-perchannel-xml/xfce4-desktop.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channel name=\"xfce4-desktop\" version=\"1.0\">"
                         "<property name=\"backdrop\" type=\"empty\"><property name=\"screen0\" type=\"empty\">"
                         "<property name=\"monitorscreen\" type=\"empty\">" +
                             workspaces + "</property></property></property></channel>\n");
           },
           {"xfdesktop"}});
}

TEST_F(IconProgramsTest, Nemo) {
    check({"nemo", "nemo", 48,
           [this](const fs::path &) {
               setting("org.nemo.preferences", "treat-root-as-normal", "true");   // the test may run as root
               setting("org.nemo.desktop", "home-icon-visible", "true");
               setting("org.nemo.desktop", "trash-icon-visible", "true");
               setting("org.cinnamon.desktop.background", "picture-options", "none");
               setting("org.cinnamon.desktop.background", "primary-color", "#204060");
           },
           {"nemo-desktop"}});
}
