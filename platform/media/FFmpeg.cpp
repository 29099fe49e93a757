extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#define VELTRANE_FFMPEG_LOADER // the table by its own names, no redirection
#include "platform/media/FFmpeg.hpp"

#include "base/BeachFailure.hpp"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace veltrane::media {

namespace {

// The sonames this build was compiled against.
constexpr std::array libraries = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// Has no destructor that closes the handles: whoever drops it must call unload first.
struct Loaded {
    std::array<void *, libraries.size()> handles{};
    FFmpeg table;
};

// Closes in the reverse of the loading order and skips null entries, so it also serves a load that
// stopped halfway.
void unload(const std::array<void *, libraries.size()> &handles) {
    for (auto handle = handles.rbegin(); handle != handles.rend(); ++handle)
        if (*handle)
            dlclose(*handle);
}

// All or nothing: either every library and function is there, or whatever was opened is closed
// again and BeachFailure is thrown.
std::unique_ptr<Loaded> load() {
    auto loaded = std::make_unique<Loaded>();
    auto &handles = loaded->handles;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char *reason = dlerror();
            unload(handles);
            throw BeachFailure(std::string("The movie libraries could not be loaded: ") + (reason ? reason : libraries[i]));
        }
    }
    // Asks each library in turn and takes the first match, so the function list need not say which
    // library a name belongs to.
    const auto find = [&](const char *name) {
        for (void *handle : handles)
            if (void *symbol = dlsym(handle, name))
                return symbol;
        unload(handles);
        throw BeachFailure(std::string("The movie libraries lack ") + name + ".");
    };
    FFmpeg &table = loaded->table;
// For av_malloc this looks up the string "av_malloc" and casts the result to the type of the field
// of that name.
#define VELTRANE_FFMPEG_LOAD(name) table.name = reinterpret_cast<decltype(table.name)>(find(#name));
    VELTRANE_FFMPEG_FUNCTIONS(VELTRANE_FFMPEG_LOAD)
#undef VELTRANE_FFMPEG_LOAD
    return loaded;
}

std::mutex usesMutex;
int uses = 0;                      // under usesMutex
std::unique_ptr<Loaded> current;   // under usesMutex
std::atomic<const FFmpeg *> table; // read without the lock while a use lives

} // namespace

FFmpegUse::FFmpegUse() {
    std::lock_guard lock(usesMutex);
    if (!current) {
        current = load();
        table.store(&current->table, std::memory_order_release);
    }
    // Counted only after loading succeeded: a constructor that throws gets no destructor call to
    // take the count back.
    ++uses;
}

FFmpegUse::~FFmpegUse() {
    std::lock_guard lock(usesMutex);
    if (--uses > 0)
        return;
    // Cleared before the libraries go, so a later call to ffmpeg() throws instead of returning
    // pointers into unloaded code.
    table.store(nullptr, std::memory_order_release);
    unload(current->handles);
    current.reset();
}

bool ffmpegLoaded() {
    std::lock_guard lock(usesMutex);
    return current != nullptr;
}

const FFmpeg &ffmpeg() {
    // Pairs with the release store in the constructor: a thread that sees the pointer also sees
    // the filled table, without taking the mutex on every FFmpeg call.
    const FFmpeg *loaded = table.load(std::memory_order_acquire);
    if (!loaded)
        throw BeachFailure("The movie libraries are not loaded.");
    return *loaded;
}

} // namespace veltrane::media
