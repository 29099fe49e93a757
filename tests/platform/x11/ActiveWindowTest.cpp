/*
 * Sets _NET_ACTIVE_WINDOW on the root of a private X server and checks which window, process and
 * desktop state ActiveWindow reads from it. XClient plays the window manager over one connection
 * and ActiveWindow reads over another, so each change is followed by sync() before anything is
 * read.
 */
#include "platform/x11/ActiveWindow.hpp"

#include "tests/platform/x11/XServerFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace veltrane;
using namespace veltrane::testing;

TEST(ActiveWindow, WindowAndProcessFromTheRoot) {
    struct Expected {
        bool window; // the active window is the one the row made
        // Empty when no process can be named, which in these rows goes together with having no
        // window.
        std::optional<std::int32_t> process;
    };
    struct Row {
        const char *name;
        // Sets the root's _NET_ACTIVE_WINDOW; returns the window it names.
        std::function<WindowId(XClient &)> setup;
        Expected expected;
    } rows[] = {
        {"no active window property", [](XClient &) { return WindowId(0); }, {false, std::nullopt}},
        {"names no window",
         [](XClient &c) {
             c.setWindows(c.root(), "_NET_ACTIVE_WINDOW", {0});
             return WindowId(0);
         },
         {false, std::nullopt}},
        {"a property of the wrong type",
         [](XClient &c) {
             // The value is a real window's id stored as a cardinal, so a reader that ignored the
             // property's type would wrongly report that window.
             c.setCardinals(c.root(), "_NET_ACTIVE_WINDOW", {c.createWindow({})});
             return WindowId(0);
         },
         {false, std::nullopt}},
        {"the window's own claim comes first",
         [](XClient &c) {
             const WindowId w = c.createWindow({});
             // The claimed number differs from this process's own id, which shows that the claim
             // wins over the server's record.
             c.setCardinals(w, "_NET_WM_PID", {4242});
             c.setWindows(c.root(), "_NET_ACTIVE_WINDOW", {w});
             return w;
         },
         {true, 4242}},
        {"no claim: the server's record of the client",
         [](XClient &c) {
             const WindowId w = c.createWindow({});
             c.setWindows(c.root(), "_NET_ACTIVE_WINDOW", {w});
             return w;
         },
         {true, getpid()}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row means no property left by an earlier row can affect the next.
        PrivateXServer server(320, 240);
        XClient client(server.name());
        const WindowId window = row.setup(client);
        client.sync();
        x11::ActiveWindow active(server.name());
        EXPECT_EQ(active.window(), row.expected.window ? std::optional<std::uint32_t>(window) : std::nullopt);
        EXPECT_EQ(active.process(), row.expected.process);
    }
}

TEST(ActiveWindow, TellsWhenTheDesktopIsActive) {
    PrivateXServer server(320, 240);
    XClient client(server.name());
    const WindowId desktop = client.createWindow({0, 0, 320, 240});
    client.setAtoms(desktop, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    const WindowId editor = client.createWindow({0, 0, 100, 100});
    client.setAtoms(editor, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    // One reader serves all rows and is created before the property is first set, so isDesktop()
    // must reflect the current value on each call.
    x11::ActiveWindow active(server.name());
    struct Row {
        const char *name;
        WindowId window;
        bool desktop;
    } rows[] = {{"the desktop window", desktop, true}, {"a normal window", editor, false}, {"none", 0, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {row.window});
        client.sync();
        EXPECT_EQ(active.isDesktop(), row.desktop);
    }
}

// This process sets the root property, but the window belongs to the other application. The answer
// must follow the window's owner, not whoever named it active.
TEST(ActiveWindow, AnotherApplicationsWindow) {
    PrivateXServer server(320, 240);
    OtherApplication other(server.name(), {0, 0, 100, 100}, false);
    XClient client(server.name());
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {other.window()});
    client.sync();
    x11::ActiveWindow active(server.name());
    EXPECT_EQ(active.process(), other.pid());
}
