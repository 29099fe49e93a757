// What one running program costs while it shows frames on the X display of its environment: frames that
// reached the screen (counted with X DAMAGE on the root window, which sees every window's drawing), the
// program's CPU time per frame shown and per second, its wake-ups and its peak memory. It measures any
// program by its process id, so the wallpaper and a video player are measured the same way; bench/desktop-frames
// runs it for both, side by side.
//
// Usage: ScreenFrames <pid> [settle seconds] [measured seconds]
// Waits for the first drawing on the screen, lets the program settle (default 4 s), then measures (default
// 10 s) and prints one line: frames_per_s cpu_ms_per_frame cores wakes_per_s peak_MB. Drawings less than
// 8 ms apart count as one frame (a frame presented as several rectangles arrives as several requests).

#include "ProcessStats.hpp"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::cpuSeconds;
using bench::statusField;

// Voluntary context switches of every thread: each is a sleep the program woke up from.
long wakeUps(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        total += statusField(task.path() / "status", "voluntary_ctxt_switches");
    return total;
}

struct Damage {
    xcb_connection_t *connection = nullptr;
    std::uint8_t firstEvent = 0;
    xcb_damage_damage_t damage = 0;
    Clock::time_point lastDrawing{};
    long frames = 0;

    explicit Damage(xcb_connection_t *c) : connection(c) {
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_damage_id);
        if (!extension || !extension->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        firstEvent = extension->first_event;
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        damage = xcb_generate_id(c);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c);
    }

    // Reads the events that have arrived, waiting at most `milliseconds` for the first.
    void read(int milliseconds) {
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, milliseconds);
        bool drew = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == firstEvent + XCB_DAMAGE_NOTIFY)
                drew = true;
            free(event);
        }
        if (!drew)
            return;
        // Asks for the next notice: with the NonEmpty level the server reports again only once the damage
        // has been emptied.
        xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
        xcb_flush(connection);
        const auto now = Clock::now();
        if (now - lastDrawing > std::chrono::milliseconds(8))
            ++frames;
        lastDrawing = now;
    }
};

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ScreenFrames <pid> [settle seconds] [measured seconds]\n");
        return 2;
    }
    const pid_t pid = pid_t(std::atoi(argv[1]));
    const double settle = argc > 2 ? std::atof(argv[2]) : 4, measured = argc > 3 ? std::atof(argv[3]) : 10;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "ScreenFrames: no X display\n");
        return 1;
    }
    try {
        Damage damage(connection);
        const auto started = Clock::now();
        while (damage.frames == 0 && since(started) < 180 && cpuSeconds(pid) >= 0)
            damage.read(100);
        if (damage.frames == 0) {
            std::fprintf(stderr, "ScreenFrames: nothing was drawn\n");
            return 1;
        }
        const auto settling = Clock::now();
        while (since(settling) < settle)
            damage.read(100);
        damage.frames = 0;
        const double cpuBefore = cpuSeconds(pid);
        const long wakesBefore = wakeUps(pid);
        const auto start = Clock::now();
        while (since(start) < measured)
            damage.read(50);
        const double wall = since(start);
        const double cpu = cpuSeconds(pid) - cpuBefore;
        if (cpuBefore < 0 || cpu < 0) {
            std::fprintf(stderr, "ScreenFrames: the program ended\n");
            return 1;
        }
        const long wakes = wakeUps(pid) - wakesBefore;
        const double peak = double(statusField("/proc/" + std::to_string(pid) + "/status", "VmHWM")) / 1024.0;
        std::printf("%.2f %.1f %.3f %.1f %.0f\n", double(damage.frames) / wall,
                    damage.frames > 0 ? cpu * 1000 / double(damage.frames) : 0.0, cpu / wall, double(wakes) / wall, peak);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ScreenFrames: %s\n", error.what());
        return 1;
    }
    xcb_disconnect(connection);
    return 0;
}
