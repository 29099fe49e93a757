// The tray item of the real program as a panel meets it. First a stand-in host on a session bus of the test's
// own reads the item and its menu over com.canonical.dbusmenu, as a panel does, and clicks each row; then a real
// panel (xfce4-panel, whose status tray hosts StatusNotifierItems) shows the icon and draws the menu, and rows
// are chosen with the pointer and keys. Keys and the pointer are real XTEST input.

#include "tests/e2e/RunningVeltrane.hpp"
#include "tests/e2e/TrayHost.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/tools/finder-peer/SessionBus.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>
#include <thread>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::RunningVeltrane;
using testing::TrayMenuRow;

constexpr std::uint32_t control = 0xffe3, enter = 0xff0d, escape = 0xff1b, up = 0xff52, down = 0xff54;

bool isWater(testing::Colour c) { return c.b > c.r + 40; } // open sea or shallows

// Light pixels (a drawn menu or window background) among those of the rectangle.
double lightShare(const x11::ScreenImage &image, int left, int top, int width, int height) {
    int light = 0, all = 0;
    for (int y = top; y < std::min(top + height, int(image.height)); y += 2)
        for (int x = left; x < std::min(left + width, int(image.width)); x += 2, ++all) {
            const testing::Colour c = RunningVeltrane::at(image, x, y);
            light += c.r > 200 && c.g > 200 && c.b > 200;
        }
    return all ? double(light) / all : 0;
}

// True once two shots a second apart are the same; false when the picture still moves after `limit`.
bool standsStill(RunningVeltrane &veltrane, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    x11::ScreenImage previous = veltrane.screen();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1s);
        x11::ScreenImage next = veltrane.screen();
        if (next.bgrx == previous.bgrx)
            return true;
        previous = std::move(next);
    }
    return false;
}

class TrayEndToEnd : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    testing::PrivateXServer server{1440, 900};
    testing::WindowManager windowManager{server.name()};
    testing::XClient x{server.name()};
    // Before the program starts: Qt looks for a watcher once, when the item is made.
    testing::TrayHost tray;

    bool waitForWindow(const std::string &name, bool shown = true, std::chrono::seconds limit = 60s) {
        return testing::waitForWindow(x, name, shown, limit);
    }
    // Waits until the window named `name` is shown with its content drawn (mostly the light window colour).
    bool waitForDrawnWindow(RunningVeltrane &veltrane, const std::string &name) {
        return veltrane.waitFor(
            [&](const x11::ScreenImage &image) {
                const auto at = x.managedWindowGeometry(name);
                return at && lightShare(image, at->x, at->y, at->width, at->height) > 0.3;
            },
            60s);
    }
    // The row whose label is `label`; throws (failing the test) when the menu has none.
    static TrayMenuRow row(const std::vector<TrayMenuRow> &rows, const QString &label) {
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const TrayMenuRow &r) { return r.label == label; });
        if (found == rows.end())
            throw std::runtime_error("the menu has no row " + label.toStdString());
        return *found;
    }
    bool paused() {
        const QJsonDocument settings = QJsonDocument::fromJson(QByteArray::fromStdString(testing::readFile(
            fs::path(std::getenv("XDG_DATA_HOME")) / "app.veltrane.Veltrane/settings.json")));
        return settings.object().value(QStringLiteral("paused")).toBool();
    }
};

TEST_F(TrayEndToEnd, TheItemComesWithTheContinueOfSetUpAndItsMenuRowsDoWhatTheySay) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", testing::desktopJson({}));
    RunningVeltrane veltrane(server.name(), "{}");
    ASSERT_TRUE(waitForWindow("Set Up Your Desktop", true, 90s));
    EXPECT_TRUE(tray.items().isEmpty()) << "no tray item while the set-up window asks";
    x.pressChord({enter});
    ASSERT_TRUE(waitForWindow("Veltrane")) << "Continue opens the browser";
    const std::optional<QString> item = tray.waitForItem(60s);
    ASSERT_TRUE(item) << "the tray item did not register with the watcher";
    x.pressChord({control, 'w'});
    ASSERT_TRUE(waitForWindow("Veltrane", false));

    // What a panel shows: the application's icon and its name.
    const QImage icon = tray.itemIcon(*item);
    ASSERT_FALSE(icon.isNull());
    EXPECT_GE(icon.width(), 22);
    icon.save(QString::fromStdString(testing::testArtifactPath("e2e-tray-icon.png").string()));
    EXPECT_EQ(tray.itemProperty(*item, QStringLiteral("Status")).toString(), QStringLiteral("Active"));

    // The rows, in order, as the menu is opened.
    struct Expected {
        const char *label;
        bool separator, enabled;
        const char *toggle;
    };
    const Expected expected[] = {{"Selected Scene: Beach", false, false, ""},
                                 {"", true, true, ""},
                                 {"Browse Scenes…", false, true, ""},
                                 {"Settings…", false, true, ""},
                                 {"Pause Animation", false, true, ""},
                                 {"Open at Login", false, true, "checkmark"},
                                 {"", true, true, ""},
                                 {"Quit Veltrane", false, true, ""}};
    // A host shows the rows it last read as the menu opens, and reads them again after: what it read before
    // must still act (a row keeps its id while it stays).
    const std::vector<TrayMenuRow> readBefore = tray.layout(*item);
    std::vector<TrayMenuRow> rows = tray.openMenu(*item);
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t at = 0; at < rows.size(); ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(rows[at].label, QString::fromUtf8(expected[at].label));
        EXPECT_EQ(rows[at].separator, expected[at].separator);
        EXPECT_EQ(rows[at].enabled, expected[at].enabled);
        EXPECT_EQ(rows[at].toggleType, QString::fromUtf8(expected[at].toggle));
    }
    EXPECT_EQ(row(rows, QStringLiteral("Open at Login")).toggleState, 0);
    EXPECT_EQ(row(rows, QStringLiteral("Quit Veltrane")).shortcut, QStringList({"Control", "Q"}));

    // Pause: the desktop stands still and the row offers to resume; resume: it moves again.
    ASSERT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) { return isWater(RunningVeltrane::at(image, 1200, 700)); },
                                 90s))
        << "the desktop shows the sea";
    ASSERT_TRUE(tray.click(*item, row(readBefore, QStringLiteral("Pause Animation")).id));
    EXPECT_TRUE(standsStill(veltrane, 30s)) << "paused from the tray, the desktop still moves";
    rows = tray.openMenu(*item);
    EXPECT_TRUE(paused()) << "the pause is kept in the settings";
    const x11::ScreenImage still = veltrane.screen();
    RunningVeltrane::save(still, "e2e-tray-paused.png");
    ASSERT_TRUE(tray.click(*item, row(rows, QStringLiteral("Resume Animation")).id));
    EXPECT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &image) { return image.bgrx != still.bgrx; }, 30s))
        << "resumed from the tray, the desktop does not move";
    EXPECT_NO_THROW(row(tray.openMenu(*item), QStringLiteral("Pause Animation")));

    // Open at Login writes the autostart entry and checks the row; choosing it again removes both.
    const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart/app.veltrane.Veltrane.desktop";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        rows = tray.openMenu(*item);
        ASSERT_TRUE(tray.click(*item, row(rows, QStringLiteral("Open at Login")).id));
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (fs::exists(entry) != on && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(fs::exists(entry), on);
        EXPECT_EQ(row(tray.openMenu(*item), QStringLiteral("Open at Login")).toggleState, on ? 1 : 0);
    }

    // A click on the item (Activate) pops the menu up where the pointer is.
    x.fakeMotion(1000, 200);
    x.sync();
    ASSERT_TRUE(tray.activate(*item, 1000, 200));
    EXPECT_TRUE(veltrane.waitFor(
        [](const x11::ScreenImage &image) { return lightShare(image, 1000, 200, 150, 150) > 0.6; }, 30s))
        << "no menu at the pointer";
    RunningVeltrane::save(veltrane.screen(), "e2e-tray-menu-at-pointer.png");
    x.pressChord({escape});

    // "Browse Scenes…" and "Settings…" open their windows.
    rows = tray.openMenu(*item);
    ASSERT_TRUE(tray.click(*item, row(rows, QStringLiteral("Browse Scenes…")).id));
    EXPECT_TRUE(waitForDrawnWindow(veltrane, "Veltrane")) << "Browse Scenes… opens the browser";
    rows = tray.openMenu(*item);
    ASSERT_TRUE(tray.click(*item, row(rows, QStringLiteral("Settings…")).id));
    EXPECT_TRUE(waitForDrawnWindow(veltrane, "Veltrane Settings")) << "Settings… opens the settings";
    RunningVeltrane::save(veltrane.screen(), "e2e-tray-settings.png");

    // "Quit Veltrane" ends the program with status 0.
    rows = tray.openMenu(*item);
    ASSERT_TRUE(tray.click(*item, row(rows, QStringLiteral("Quit Veltrane")).id));
    ASSERT_TRUE(veltrane.process().waitForFinished(20'000)) << "Quit Veltrane quits";
    EXPECT_EQ(veltrane.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(veltrane.process().exitCode(), 0);
}

// A real panel along the top of the screen whose only item is its status tray.
void writePanelConfiguration() {
    const fs::path folder = fs::path(std::getenv("XDG_CONFIG_HOME")) / "xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(folder);
    testing::writeFile(folder / "xfce4-panel.xml",
                       R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)");
}

// A screen of its own with a window manager and a session bus, where a panel can start before or after the
// program.
class TrayInAPanel : public ::testing::Test {
protected:
    testing::TemporaryHome home;
    testing::PrivateXServer server{1440, 900};
    testing::ScopedEnvironment display{"DISPLAY", server.name()};
    testing::WindowManager windowManager{server.name()};
    testing::XClient x{server.name()};
    testing::SessionBus bus;
};

// Starts the panel and waits until its strip is drawn.
bool startPanel(const testing::PrivateXServer &server, std::optional<testing::ChildProgram> &panel) {
    writePanelConfiguration();
    panel.emplace(std::vector<std::string>{"xfce4-panel"});
    return RunningVeltrane::waitForScreen(server.name(), [&](const x11::ScreenImage &image) {
        return lightShare(image, 0, 4, 1440, 22) > 0.9;
    }, 60s);
}

// Waits until the application's icon (sea and sun) shows in the panel; gives its centre.
bool waitForPanelIcon(RunningVeltrane &veltrane, int &iconX, int &iconY) {
    return veltrane.waitFor([&](const x11::ScreenImage &image) {
        long sumX = 0, sumY = 0, count = 0;
        for (int y = 0; y < 30; ++y)
            for (int px = 0; px < 400; ++px)
                if (const testing::Colour c = RunningVeltrane::at(image, px, y); c.b > c.r + 40 || c.r > c.b + 80)
                    sumX += px, sumY += y, ++count;
        if (count < 60)
            return false;
        iconX = int(sumX / count), iconY = int(sumY / count);
        return true;
    }, 90s);
}

TEST_F(TrayInAPanel, ThePanelShowsTheIconAndItsMenuAndTheChosenRowsAct) {
    std::optional<testing::ChildProgram> panel;
    ASSERT_TRUE(startPanel(server, panel)) << "no panel";

    testing::FinderPeerProcess finder(home.path() / "desktop.json", testing::desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    int iconX = 0, iconY = 0;
    ASSERT_TRUE(waitForPanelIcon(veltrane, iconX, iconY)) << "no icon in the panel";
    RunningVeltrane::save(veltrane.screen(), "e2e-panel-tray.png");
    // The desktop shows the sea and moves.
    ASSERT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) { return isWater(RunningVeltrane::at(image, 1200, 700)); },
                                 90s));
    const x11::ScreenImage moving = veltrane.screen();
    ASSERT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &image) { return image.bgrx != moving.bgrx; }, 30s));

    // Inside the menu as the panel draws it under the icon (the light area `openMenu` waits for).
    const auto menuArea = [&](const x11::ScreenImage &image) {
        std::vector<std::uint8_t> pixels;
        for (int y = 40; y < 180; ++y) {
            const auto row = image.bgrx.begin() + std::ptrdiff_t((std::size_t(y) * image.width + std::size_t(iconX)) * 4);
            pixels.insert(pixels.end(), row, row + 120 * 4);
        }
        return pixels;
    };
    const auto openMenu = [&] {
        x.fakeMotion(iconX, iconY);
        x.fakeButton(3, true);
        x.fakeButton(3, false);
        x.sync();
        if (!veltrane.waitFor([&](const x11::ScreenImage &image) { return lightShare(image, iconX, 40, 120, 140) > 0.8; },
                              30s))
            return false;
        // The item rebuilds its rows as the menu opens and the panel draws them again: keys go to the menu once
        // it stands still.
        x11::ScreenImage previous = veltrane.screen();
        return veltrane.waitFor([&](const x11::ScreenImage &image) {
            const bool still = menuArea(image) == menuArea(previous);
            previous = image;
            return still;
        }, 30s);
    };
    // A right click: the panel draws the item's menu under the icon.
    ASSERT_TRUE(openMenu()) << "the panel shows no menu for the item";
    RunningVeltrane::save(veltrane.screen(), "e2e-panel-tray-menu.png");
    // The keys walk the rows a person can choose (the status line is not one): the first is "Browse Scenes…".
    x.pressChord({down});
    x.pressChord({enter});
    EXPECT_TRUE(testing::waitForWindow(x, "Veltrane")) << "Browse Scenes… opens the browser";
    x.pressChord({control, 'w'});
    ASSERT_TRUE(testing::waitForWindow(x, "Veltrane", false));

    // The third is "Pause Animation": the desktop stands still.
    ASSERT_TRUE(openMenu());
    for (int row = 0; row < 3; ++row)
        x.pressChord({down});
    x.pressChord({enter});
    EXPECT_TRUE(standsStill(veltrane, 30s)) << "paused from the panel, the desktop still moves";

    // The last row, "Quit Veltrane", ends the program with status 0.
    ASSERT_TRUE(openMenu());
    x.pressChord({up});
    x.pressChord({enter});
    ASSERT_TRUE(veltrane.process().waitForFinished(20'000)) << "Quit Veltrane quits";
    EXPECT_EQ(veltrane.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(veltrane.process().exitCode(), 0);
}

// At login the panel often starts after the program: the icon appears once it does, and its menu opens.
TEST_F(TrayInAPanel, APanelStartedAfterTheProgramShowsTheIcon) {
    testing::FinderPeerProcess finder(home.path() / "desktop.json", testing::desktopJson({}));
    RunningVeltrane veltrane(server.name(), R"({"version":1,"adaptation":true,"desktopIconSetupComplete":true})");
    ASSERT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) { return isWater(RunningVeltrane::at(image, 1200, 700)); },
                                 90s));

    std::optional<testing::ChildProgram> panel;
    ASSERT_TRUE(startPanel(server, panel)) << "no panel";
    int iconX = 0, iconY = 0;
    ASSERT_TRUE(waitForPanelIcon(veltrane, iconX, iconY)) << "no icon in a panel started after the program";
    x.fakeMotion(iconX, iconY);
    x.fakeButton(3, true);
    x.fakeButton(3, false);
    x.sync();
    EXPECT_TRUE(veltrane.waitFor([&](const x11::ScreenImage &image) { return lightShare(image, iconX, 40, 120, 140) > 0.8; },
                                 30s))
        << "a right click on the icon opens no menu";
    RunningVeltrane::save(veltrane.screen(), "e2e-panel-tray-late.png");
}

} // namespace
} // namespace veltrane
