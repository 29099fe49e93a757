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

FFmpeg load() {
    std::array<void *, libraries.size()> handles{};
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        // Kept for the process, like a library linked at start.
        handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char *reason = dlerror();
            throw BeachFailure(std::string("The movie libraries could not be loaded: ") + (reason ? reason : libraries[i]));
        }
    }
    const auto find = [&](const char *name) {
        for (void *handle : handles)
            if (void *symbol = dlsym(handle, name))
                return symbol;
        throw BeachFailure(std::string("The movie libraries lack ") + name + ".");
    };
    FFmpeg table;
#define VELTRANE_FFMPEG_LOAD(name) table.name = reinterpret_cast<decltype(table.name)>(find(#name));
    VELTRANE_FFMPEG_FUNCTIONS(VELTRANE_FFMPEG_LOAD)
#undef VELTRANE_FFMPEG_LOAD
    return table;
}

} // namespace

const FFmpeg &ffmpeg() {
    static const FFmpeg table = load();
    return table;
}

} // namespace veltrane::media
