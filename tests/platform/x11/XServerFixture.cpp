/*
 * Gives the X11 tests a private server, a client to drive it and further processes to share it
 * with. `PrivateXServer` starts Xvfb and learns its display name, which the other classes take to
 * connect. `XClient` makes windows, writes properties and fakes input with checked requests: each
 * waits for the server and throws on an X error, so the effect is in place when the call returns.
 * `WindowManager` and `OtherApplication` run as separate processes and hold up their constructors
 * until they are ready. The server has to outlive them all, so tests declare it first.
 */
#include "tests/platform/x11/XServerFixture.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace veltrane::testing {
namespace {

// Reads one line from `fd`, waiting at most `seconds` for it; empty on failure.
std::string readLine(int fd, int seconds) {
    std::string line;
    char c;
    while (line.empty() || line.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        // When the writer ends without a full line, poll wakes for the closed pipe and read gives
        // 0, so a server that failed to start is noticed without waiting for the time to run out.
        // Reading single bytes takes nothing beyond the newline.
        if (poll(&p, 1, seconds * 1000) <= 0 || read(fd, &c, 1) != 1)
            return {};
        line += c;
    }
    line.pop_back();
    return line;
}

// Waits until the server has handled the request of `cookie` and turns an X error into an
// exception. It works only with the _checked form of a request; errors of the others arrive as
// events.
void check(xcb_connection_t *c, xcb_void_cookie_t cookie, const char *what) {
    if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
        const int code = error->error_code;
        std::free(error);
        throw std::runtime_error(std::string(what) + " failed with X error " + std::to_string(code));
    }
}

} // namespace

PrivateXServer::PrivateXServer(int width, int height, std::vector<std::string> extraArguments)
    : width_(width), height_(height) {
    // The server writes its display number to this pipe once it takes connections. It picks a free
    // number by itself, so several tests can run side by side without agreeing on one.
    int ready[2];
    if (pipe(ready) != 0)
        throw std::runtime_error("no pipe for Xvfb");
    // -noreset: a server that resets as its last client leaves drops every connection still in its handshake
    // (a test's helper connecting just as the test's own probe disconnects), and forgets its root properties.
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                          std::to_string(width) + "x" + std::to_string(height) + "x24",
                                          "-nolisten", "tcp", "-noreset"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    // The pointers lead into the strings of `arguments`, so that vector must not change from here
    // until the exec.
    std::vector<char *> argv;
    for (auto &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The server ends with the test process, however that ends (a sanitizer's abort included), and holds
    // none of its output streams: an orphaned server would keep the test runner waiting for their end.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before the line above took effect, no signal would come any more.
        // The child then has a new parent, which this comparison shows.
        if (getppid() != parent)
            _exit(127);
        close(ready[0]);
        // Only the standard output streams are turned away. The write end of the pipe stays open
        // through the exec, as the server needs it for its number.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(quiet, STDERR_FILENO) < 0)
            _exit(127);
        execvp("Xvfb", argv.data());
        // Reached only when the exec failed. `_exit` leaves without running the exit handlers and
        // flushing the buffers copied from the test process.
        _exit(127);
    }
    // The child now has the only write end. If the parent kept its own open, the pipe would not
    // end with a failed server and `readLine` would wait the full 30 seconds.
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    pid_ = pid;
    const std::string number = readLine(ready[0], 30);
    close(ready[0]);
    if (number.empty()) { // not installed, or it failed
        // The destructor does not run for an object whose constructor throws, so the child is
        // stopped and collected here.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report its display");
    }
    // A reported number of 99, for example, becomes the display name ":99".
    name_ = ":" + number;
}

// Waiting after the signal collects the process and also means that the server is gone when this
// returns, which tests of a lost connection rely on.
PrivateXServer::~PrivateXServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

struct XClient::Impl {
    xcb_connection_t *c = nullptr;
    // Points into the setup data of the connection and ends with it, so it must not be used after
    // the disconnect.
    xcb_screen_t *screen = nullptr;
    std::vector<WindowId> created;

    xcb_atom_t atom(const std::string &name) {
        auto *answer = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
        if (!answer)
            throw std::runtime_error("cannot intern " + name);
        const xcb_atom_t result = answer->atom;
        std::free(answer);
        return result;
    }

    // `count` is in units of `format` bits: two 32-bit values are a count of 2, not 8. The old
    // value is replaced whole, and a count of 0 leaves a property that exists but is empty.
    void change(WindowId window, const std::string &property, xcb_atom_t type, std::uint8_t format,
                std::uint32_t count, const void *data) {
        check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, atom(property), type, format, count,
                                             data),
              "setting a property");
    }
};

XClient::XClient(const std::string &display) : impl_(std::make_unique<Impl>()) {
    impl_->c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(impl_->c))
        throw std::runtime_error("cannot connect to " + display);
    impl_->screen = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data;
}

// Closing the connection also makes the server destroy the windows this client created, so tests
// need not destroy them.
XClient::~XClient() { xcb_disconnect(impl_->c); }

WindowId XClient::root() const { return impl_->screen->root; }
std::uint32_t XClient::atom(const std::string &name) { return impl_->atom(name); }
void *XClient::connection() const { return impl_->c; }

WindowId XClient::createWindow(const WindowGeometry &g) {
    xcb_connection_t *c = impl_->c;
    const WindowId window = xcb_generate_id(c);
    // The values have to stand in the order of their mask bits, background pixel before
    // override-redirect; swapped, each would be taken for the other.
    const std::uint32_t values[] = {impl_->screen->white_pixel, g.overrideRedirect ? 1u : 0u};
    // A parent of 0 stands for the root. Positions are signed 16-bit numbers in the protocol, so
    // places off the screen such as -10 are allowed.
    check(c,
          xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, g.parent ? g.parent : root(), std::int16_t(g.x),
                                    std::int16_t(g.y), std::uint16_t(g.width), std::uint16_t(g.height),
                                    std::uint16_t(g.border), XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                    impl_->screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values),
          "creating a window");
    if (g.map)
        map(window);
    return window;
}

void XClient::map(WindowId window) { check(impl_->c, xcb_map_window_checked(impl_->c, window), "mapping"); }
void XClient::unmap(WindowId window) { check(impl_->c, xcb_unmap_window_checked(impl_->c, window), "unmapping"); }
void XClient::destroy(WindowId window) {
    check(impl_->c, xcb_destroy_window_checked(impl_->c, window), "destroying a window");
}

void XClient::setCardinals(WindowId window, const std::string &property, const std::vector<std::uint32_t> &values) {
    impl_->change(window, property, XCB_ATOM_CARDINAL, 32, values.size(), values.data());
}

// Keeps the order of the names, which matters for window types, where an earlier one takes
// precedence.
void XClient::setAtoms(WindowId window, const std::string &property, const std::vector<std::string> &names) {
    std::vector<std::uint32_t> atoms;
    for (const auto &name : names)
        atoms.push_back(atom(name));
    impl_->change(window, property, XCB_ATOM_ATOM, 32, atoms.size(), atoms.data());
}

void XClient::setWindows(WindowId window, const std::string &property, const std::vector<WindowId> &windows) {
    impl_->change(window, property, XCB_ATOM_WINDOW, 32, windows.size(), windows.data());
}

// Format 8 makes the count a number of bytes. It comes from the string's size, so null bytes
// inside the text, as in WM_CLASS, are stored too.
void XClient::setString(WindowId window, const std::string &property, const std::string &text) {
    impl_->change(window, property, XCB_ATOM_STRING, 8, text.size(), text.data());
}

void XClient::setWmState(WindowId window, std::uint32_t state) {
    // WM_STATE is both the name and the type of the property. The second value is the icon window,
    // and there is none.
    const std::uint32_t values[] = {state, XCB_NONE};
    impl_->change(window, "WM_STATE", atom("WM_STATE"), 32, 2, values);
}

void XClient::deleteProperty(WindowId window, const std::string &property) {
    check(impl_->c, xcb_delete_property_checked(impl_->c, window, atom(property)), "deleting a property");
}

// A manager is recognised by a check window that the root names and that names itself, so both
// properties are written. The window is off the screen, unmapped and override-redirect, which
// keeps it from passing for an application's. `stacking` runs from bottom to top.
void XClient::actAsWindowManager(const std::vector<WindowId> &stacking) {
    const WindowId check = createWindow({-10, -10, 1, 1, 0, 0, false, true});
    setWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
    setWindows(root(), "_NET_SUPPORTING_WM_CHECK", {check});
    setWindows(root(), "_NET_CLIENT_LIST_STACKING", stacking);
}

// XTEST input passes through the server like that of a real device, so it reaches clients
// listening on other connections. A press stays held until the same button is released by a second
// call.
void XClient::fakeButton(int button, bool press) {
    check(impl_->c,
          xcb_test_fake_input_checked(impl_->c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, std::uint8_t(button),
                                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0),
          "faking a button");
}

// The 0 after the event type makes the position absolute, in pixels of the root, and not a step
// from where the pointer is.
void XClient::fakeMotion(int x, int y) {
    check(impl_->c,
          xcb_test_fake_input_checked(impl_->c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), std::int16_t(x),
                                      std::int16_t(y), 0),
          "faking a pointer motion");
}

void XClient::fakeKey(int keycode, bool press) {
    check(impl_->c,
          xcb_test_fake_input_checked(impl_->c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, std::uint8_t(keycode),
                                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0),
          "faking a key");
}

// Finds a key for each keysym first and presses only then, so an unknown keysym throws while no
// key is held down.
void XClient::pressChord(const std::vector<std::uint32_t> &keysyms) {
    const xcb_setup_t *setup = xcb_get_setup(impl_->c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto *map = xcb_get_keyboard_mapping_reply(impl_->c, xcb_get_keyboard_mapping(impl_->c, first, count), nullptr);
    if (!map)
        throw std::runtime_error("no keyboard map");
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    std::vector<int> codes;
    for (const std::uint32_t keysym : keysyms) {
        int found = 0;
        // The map is one flat list with `keysyms_per_keycode` entries for each key. With 7 entries
        // and a first code of 8, entry 210 belongs to key 8 + 210 / 7 = 38. Key codes start at 8
        // in X, so 0 is free to mean not found.
        for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i)
            if (syms[i] == keysym)
                found = first + i / map->keysyms_per_keycode;
        if (!found) {
            std::free(map);
            throw std::runtime_error("no key for keysym " + std::to_string(keysym));
        }
        codes.push_back(found);
    }
    std::free(map);
    for (const int code : codes)
        fakeKey(code, true);
    // Releases in reverse, so a modifier named first is down before the other keys and stays down
    // until they are up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code)
        fakeKey(*code, false);
    sync();
}

std::vector<std::pair<WindowId, std::string>> XClient::managedWindows() {
    xcb_connection_t *c = impl_->c;
    // Gives the value's bytes, or an empty string when the property is missing, has another type
    // or the window has gone. The length limit is in units of four bytes, so it allows 262144
    // bytes.
    const auto property = [&](WindowId window, std::uint32_t name, std::uint32_t type) {
        auto *reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 16), nullptr);
        std::string bytes;
        if (reply && reply->format != 0) // the value's length is in bytes, whatever the format
            bytes.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        return bytes;
    };
    const std::string list = property(root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    std::vector<std::pair<WindowId, std::string>> windows;
    // Takes one window id from every four bytes, so a list of 12 bytes gives three. The copy
    // avoids reading a number from an address that may not be aligned for it.
    for (std::size_t at = 0; at + 4 <= list.size(); at += 4) {
        WindowId window;
        std::memcpy(&window, list.data() + at, 4);
        const std::string types = property(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
        const std::uint32_t desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        bool isDesktop = false;
        // A window may list several types; the desktop type at any place keeps it out of the
        // result.
        for (std::size_t type = 0; type + 4 <= types.size(); type += 4)
            isDesktop = isDesktop || std::memcmp(types.data() + type, &desktop, 4) == 0;
        if (isDesktop)
            continue;
        // Prefers the UTF-8 name and falls back to the older WM_NAME when that is missing or
        // empty.
        std::string name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        windows.emplace_back(window, name.empty() ? property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : name);
    }
    return windows;
}

std::vector<std::string> XClient::managedWindowNames() {
    std::vector<std::string> names;
    for (auto &[window, name] : managedWindows())
        names.push_back(std::move(name));
    return names;
}

// Takes the first window of that name. Nothing is returned when none has it, or when the window
// goes away between the listing and the questions about it.
std::optional<WindowGeometry> XClient::managedWindowGeometry(const std::string &name) {
    xcb_connection_t *c = impl_->c;
    for (const auto &[window, title] : managedWindows()) {
        if (title != name)
            continue;
        auto *size = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        // A window manager may have put the window into a frame, and then its own x and y are
        // relative to that frame. Translating its corner 0,0 gives the place on the root.
        auto *origin = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr);
        std::optional<WindowGeometry> geometry;
        if (size && origin)
            geometry = WindowGeometry{origin->dst_x, origin->dst_y, size->width, size->height};
        std::free(size);
        std::free(origin);
        return geometry;
    }
    return std::nullopt;
}

bool XClient::hasInputFocus(const std::string &name) {
    xcb_connection_t *c = impl_->c;
    auto *focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    WindowId window = focus ? focus->focus : XCB_NONE;
    std::free(focus);
    // Several windows may share the name, and focus in any of them counts.
    std::vector<WindowId> named;
    for (const auto &[managed, title] : managedWindows())
        if (title == name)
            named.push_back(managed);
    // Up from the focused window to the root: the managed window is the focus or one of its ancestors.
    while (window != XCB_NONE && window != root()) {
        if (std::find(named.begin(), named.end(), window) != named.end())
            return true;
        // The focus can also be a special value that names no window. The query then fails,
        // `window` becomes none and the loop ends with false.
        auto *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        window = tree ? tree->parent : XCB_NONE;
        std::free(tree);
    }
    return false;
}

// The server handles the requests of one connection in order, so an answer to this last one means
// that all earlier ones are done.
void XClient::sync() { std::free(xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr)); }

WindowManager::WindowManager(const std::string &display) {
    const std::string variable = "DISPLAY=" + display;
    // Leaves out an inherited DISPLAY before adding the new one, since with two entries the
    // manager might take the old one. The strings are borrowed, so `variable` has to live until
    // the spawn.
    std::vector<char *> environment;
    for (char **entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            environment.push_back(*entry);
    environment.push_back(const_cast<char *>(variable.c_str()));
    environment.push_back(nullptr);
    char program[] = "openbox", noSession[] = "--sm-disable";
    char *arguments[] = {program, noSession, nullptr};
    if (posix_spawnp(&pid_, program, nullptr, nullptr, arguments, environment.data()) != 0)
        throw std::runtime_error("openbox did not start");
    // Running once it has claimed the screen: its check window on the root.
    XClient client(display);
    // Looks up to 200 times with 50 ms between, about ten seconds in all. Starting the process
    // says nothing about readiness; windows mapped before the claim might not be managed yet.
    for (int tries = 0; tries < 200; ++tries) {
        auto *reply = xcb_get_property_reply(
            static_cast<xcb_connection_t *>(client.connection()),
            xcb_get_property(static_cast<xcb_connection_t *>(client.connection()), 0, client.root(),
                             client.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        // One window id is 4 bytes; a property not yet set gives a length of 0.
        const bool claimed = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        if (claimed)
            return;
        usleep(50'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("openbox did not claim the screen");
}

WindowManager::~WindowManager() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// The child makes its own connection after the fork, so the server records the child as the owner
// of the window. Two pipes join the processes: `shown` brings the window id back, and closing
// `release` tells the child to end. Each path through the child ends in `_exit`, so it does not
// run on into the test.
OtherApplication::OtherApplication(const std::string &display, const WindowGeometry &geometry, bool skipTaskbar) {
    int shown[2], release[2];
    if (pipe(shown) != 0 || pipe(release) != 0)
        throw std::runtime_error("no pipe for the other application");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork the other application");
    if (pid == 0) {
        close(shown[0]);
        // The child has to give up its copy of this write end, or its read below would not see the
        // pipe close.
        close(release[1]);
        WindowId window = 0;
        try {
            XClient client(display);
            window = client.createWindow(geometry);
            if (skipTaskbar)
                client.setAtoms(window, "_NET_WM_STATE", {"_NET_WM_STATE_SKIP_TASKBAR"});
            client.sync();
            // Sent only after the sync, so the window and its state are on the server before the
            // parent learns the id.
            if (write(shown[1], &window, sizeof window) != sizeof window)
                _exit(1);
            char c;
            // Nothing is written to this pipe; the read blocks until the parent closes its end,
            // and the window stays up that long.
            while (read(release[0], &c, 1) > 0) {
            }
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    pid_ = pid;
    close(shown[1]);
    close(release[0]);
    release_ = release[1];
    // If the child failed, its end of the pipe has closed without an id and the read comes back
    // short.
    const bool ok = read(shown[0], &window_, sizeof window_) == sizeof window_;
    close(shown[0]);
    if (!ok) {
        close(release_);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the other application showed no window");
    }
}

OtherApplication::~OtherApplication() {
    // This has to come before the wait: the child ends only when the pipe closes, so waiting first
    // would block for good. A child started later inherits this end too, so objects alive together
    // have to go in reverse order, as local variables do.
    close(release_);
    waitpid(pid_, nullptr, 0);
}

} // namespace veltrane::testing
