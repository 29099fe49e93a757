#pragma once
// X11 test fixtures: a private virtual X server per test, and a client of the test's own that makes windows
// and sets the properties a window manager or an application would. A private server keeps tests that run
// side by side (and a person's own desktop) from ever seeing each other's windows or root properties.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::testing {

using WindowId = std::uint32_t;

// Xvfb on a free display number, started for the object's lifetime.
class PrivateXServer {
public:
    // `extraArguments` go to Xvfb (for instance "-extension", "X-Resource").
    explicit PrivateXServer(int width = 1280, int height = 1024, std::vector<std::string> extraArguments = {});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer &) = delete;
    PrivateXServer &operator=(const PrivateXServer &) = delete;

    const std::string &name() const { return name_; } // ":N"
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int pid_ = -1;
    int width_, height_;
    std::string name_;
};

struct WindowGeometry {
    int x = 0, y = 0, width = 1, height = 1;
    int border = 0;
    WindowId parent = 0; // 0: the root window
    bool map = true;
    bool overrideRedirect = false;
};

class XClient {
public:
    explicit XClient(const std::string &display);
    ~XClient();
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    WindowId root() const;
    std::uint32_t atom(const std::string &name);

    WindowId createWindow(const WindowGeometry &geometry);
    void map(WindowId window);
    void unmap(WindowId window);
    void destroy(WindowId window);

    void setCardinals(WindowId window, const std::string &property, const std::vector<std::uint32_t> &values);
    void setAtoms(WindowId window, const std::string &property, const std::vector<std::string> &atoms);
    void setWindows(WindowId window, const std::string &property, const std::vector<WindowId> &windows);
    void setString(WindowId window, const std::string &property, const std::string &text);
    // ICCCM WM_STATE: 1 normal, 3 iconic.
    void setWmState(WindowId window, std::uint32_t state);
    void deleteProperty(WindowId window, const std::string &property);

    // Claims a running window manager (_NET_SUPPORTING_WM_CHECK on the root and on a check window of its
    // own) whose stacked client list is `stacking`, bottom to top.
    void actAsWindowManager(const std::vector<WindowId> &stacking);

    // Input as if from a device, through XTEST: a button (1 = left) or a key code pressed or released.
    void fakeButton(int button, bool press);
    void fakeKey(int keycode, bool press);
    // Types one chord through XTEST: presses the keys named by these keysyms in order (modifiers first),
    // then releases them in reverse. Throws std::runtime_error for a keysym the keyboard map lacks.
    void pressChord(const std::vector<std::uint32_t> &keysyms);
    // The names (_NET_WM_NAME, else WM_NAME) of the windows a running window manager lists as its
    // clients (_NET_CLIENT_LIST), in its order, desktop windows left out.
    std::vector<std::string> managedWindowNames();
    // Where the managed window named `name` shows its content, in root coordinates (the window manager's
    // frame left out); nullopt while no such window is listed.
    std::optional<WindowGeometry> managedWindowGeometry(const std::string &name);
    // Whether the keyboard's input goes to the managed window named `name`: the X input focus is on it or
    // on a window inside it.
    bool hasInputFocus(const std::string &name);
    // The pointer moved to (x, y) on the root window, through XTEST.
    void fakeMotion(int x, int y);

    // Returns once the server has handled every request sent so far.
    void sync();

    // The raw connection (xcb_connection_t *), for tests of input extensions.
    void *connection() const;

private:
    // The windows a running window manager lists as its clients, with their names, desktop windows left out.
    std::vector<std::pair<WindowId, std::string>> managedWindows();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// openbox managing `display` for the object's lifetime: it gives new windows the focus, lists its clients
// in _NET_CLIENT_LIST and answers activation requests, as a person's window manager does.
class WindowManager {
public:
    explicit WindowManager(const std::string &display);
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

private:
    int pid_ = -1;
};

// A child process that connects to `display` and shows one window there, standing for another application.
// Its process id is `pid()`. The process ends when the object is destroyed.
class OtherApplication {
public:
    // `skipTaskbar`: the window stays out of the task bar (an accessory or background application).
    OtherApplication(const std::string &display, const WindowGeometry &geometry, bool skipTaskbar);
    ~OtherApplication();
    OtherApplication(const OtherApplication &) = delete;
    OtherApplication &operator=(const OtherApplication &) = delete;

    int pid() const { return pid_; }
    WindowId window() const { return window_; }

private:
    int pid_ = -1;
    int release_ = -1; // closing it lets the child end
    WindowId window_ = 0;
};

} // namespace veltrane::testing
