// The tray item of the real program as a panel meets it: registered with a StatusNotifierWatcher on a session
// bus, its menu read and its rows clicked over com.canonical.dbusmenu, while the screen shows what each row
// did. Keys and the pointer are real XTEST input into the windows openbox manages.

#include "tests/e2e/RunningVeltrane.hpp"
#include "tests/e2e/TrayHost.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/platform/x11/XServerFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace veltrane {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::RunningVeltrane;
using testing::TrayMenuRow;

constexpr std::uint32_t control = 0xffe3, enter = 0xff0d, escape = 0xff1b;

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
    // True once two shots a second apart are the same; false when the picture still moves after `limit`.
    static bool standsStill(RunningVeltrane &veltrane, std::chrono::seconds limit) {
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
    ASSERT_TRUE(veltrane.waitFor([](const x11::ScreenImage &image) {
        const testing::Colour c = RunningVeltrane::at(image, 1200, 700);
        return c.b > c.r + 40;
    }, 90s)) << "the desktop shows the sea";
    ASSERT_TRUE(tray.click(*item, row(rows, QStringLiteral("Pause Animation")).id));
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

} // namespace
} // namespace veltrane
