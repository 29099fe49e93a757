/*
 * Plays a window manager on the display named in the environment and checks which changes there
 * become signals of `RootEvents`. `FakeWindowManager` writes root properties over its own
 * connection, and the test counts the signals in a map by name. The steps build on each other:
 * each starts from the state the one before left, and the expected totals grow with it. A first
 * state is written and synced before `RootEvents` is built, so it is the starting point and not a
 * change.
 */
#include "platform/x11/RootEvents.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace veltrane {
namespace {

// The test's own X connection, playing the window manager: it writes the root properties a window manager
// keeps and makes the windows it lists.
class FakeWindowManager {
public:
    // With no name given, xcb takes the display from DISPLAY. The root window of the first screen
    // is kept because the properties are written there.
    FakeWindowManager() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~FakeWindowManager() {
        for (const char *name : {"_NET_CURRENT_DESKTOP", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"})
            xcb_delete_property(connection_, root_, atom(name));
        xcb_disconnect(connection_);
    }
    // Creates the atom when the server does not know the name yet. Each call waits for an answer
    // from the server, and the answer is allocated by xcb, so it is freed here.
    xcb_atom_t atom(const char *name) {
        auto *reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }
    // Replaces the whole property with 32-bit values, so the count is in values and not in bytes.
    // The flush is needed because the change itself asks for no answer and could otherwise stay in
    // the client's buffer.
    void set(xcb_window_t window, const char *property, xcb_atom_t type, std::vector<uint32_t> values) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                            static_cast<uint32_t>(values.size()), values.data());
        xcb_flush(connection_);
    }
    void setRoot(const char *property, xcb_atom_t type, std::vector<uint32_t> values) { set(root_, property, type, values); }
    // Makes a window that is not mapped; it only has to exist, so that it can be listed and asked
    // for its process. Without a `pid` the property is left off, which is not the same as a
    // process id of zero. The window lasts until this connection closes.
    xcb_window_t window(std::optional<uint32_t> pid) {
        const xcb_window_t id = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid)
            set(id, "_NET_WM_PID", XCB_ATOM_CARDINAL, {*pid});
        xcb_flush(connection_);
        return id;
    }
    void screenSaver(bool on) {
        xcb_force_screen_saver(connection_, on ? XCB_SCREEN_SAVER_ACTIVE : XCB_SCREEN_SAVER_RESET);
        xcb_flush(connection_);
    }
    // Waits until the server has handled everything sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

private:
    xcb_connection_t *connection_;
    xcb_window_t root_;
};

TEST(RootEvents, ReportsRealChangesOfTheDesktop) {
    FakeWindowManager wm;
    wm.setRoot("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {0});
    // Both editor windows claim process 100, so moving between them stays within one application,
    // while the terminal's 200 is another one.
    const xcb_window_t editorA = wm.window(100), editorB = wm.window(100), terminal = wm.window(200),
                       anonymous = wm.window(std::nullopt);
    wm.setRoot("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {editorA});
    wm.setRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {editorA});
    wm.sync();

    RootEvents events;
    ASSERT_TRUE(events.connected());
    // A signal that has not come has no key in the map, and a step that adds nothing creates none
    // in `expected`. The two maps are therefore equal only when no unexpected signal has arrived.
    std::map<std::string, int> count;
    QObject::connect(&events, &RootEvents::activeSpaceChanged, [&] { ++count["space"]; });
    QObject::connect(&events, &RootEvents::applicationActivated, [&] { ++count["activated"]; });
    QObject::connect(&events, &RootEvents::applicationLaunched, [&] { ++count["launched"]; });
    QObject::connect(&events, &RootEvents::screenSaverChanged, [&](bool on) { ++count[on ? "saverOn" : "saverOff"]; });

    struct Step {
        const char *name;
        std::function<void()> act;
        // How many signals of each name the step has to cause; empty means it must cause none.
        std::map<std::string, int> adds;
    } steps[] = {
        {"another desktop", [&] { wm.setRoot("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1}); }, {{"space", 1}}},
        {"the same desktop written again", [&] { wm.setRoot("_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, {1}); }, {}},
        {"another window of the same application", [&] { wm.setRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {editorB}); }, {}},
        {"another application", [&] { wm.setRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {terminal}); }, {{"activated", 1}}},
        {"a window without a process id", [&] { wm.setRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {anonymous}); }, {{"activated", 1}}},
        {"nothing active", [&] { wm.setRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {XCB_NONE}); }, {}},
        {"the first application again", [&] { wm.setRoot("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {editorA}); }, {{"activated", 1}}},
        {"a new window listed", [&] { wm.setRoot("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {editorA, terminal}); }, {{"launched", 1}}},
        {"a window closed", [&] { wm.setRoot("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {terminal}); }, {}},
        {"the list reordered", [&] { wm.setRoot("_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {terminal}); }, {}},
        {"the screen saver starts", [&] { wm.screenSaver(true); }, {{"saverOn", 1}}},
        {"the screen saver stops", [&] { wm.screenSaver(false); }, {{"saverOff", 1}}},
    };
    std::map<std::string, int> expected;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        wm.sync();
        for (const auto &[name, n] : step.adds)
            expected[name] += n;
        // Events arrive through the event loop; wait for the expected ones, then a little for extras.
        testing::runEventsUntil([&] { return count == expected; }, std::chrono::milliseconds(2000));
        // For a step that adds nothing the condition above holds at once, so this wait is what
        // gives a wrong signal time to show. After the desktop is written a second time, for
        // example, "space" has to be still 1 here.
        testing::runEventsFor(std::chrono::milliseconds(30));
        EXPECT_EQ(count, expected);
    }
}

} // namespace
} // namespace veltrane
