#pragma once
// What the recent uses of a buffer kept for reuse needed, so that the buffer can come back down after a
// spell of large uses. A frame drawn long after the one before it (the process was busy elsewhere: a window
// opening, an export) changes much more of the picture, and the buffers that read back and hand over its
// change grow to fit it; the frames after the spell are small again, and a buffer kept at its largest
// would hold megabytes nobody uses. Internal to the GPU layer.
//
// A buffer more than twice as large as each of `RecentNeed::uses` uses in a row needed (and larger by at
// least `RecentNeed::slack`) is made again at the largest of those needs. Uses within twice the buffer's
// size never make one, so frames whose size varies around a level map no new buffer.

#include <algorithm>
#include <cstddef>
#include <optional>

namespace veltrane::gpu {

class RecentNeed {
public:
    // Two seconds of frames at 30 a second.
    static constexpr int uses = 60;
    // Excess below this is kept: glibc maps blocks from 256 KiB on their own, and a frame maps none.
    static constexpr std::size_t slack = 256 * 1024;

    // Records a use of `bytes` from a buffer of `capacity` bytes. Returns the size to make the buffer again
    // at (at least `bytes`), or nothing while it is to be kept.
    std::optional<std::size_t> use(std::size_t bytes, std::size_t capacity) {
        if (capacity <= 2 * bytes || capacity - bytes < slack) {
            streak_ = 0;
            largest_ = 0;
            return std::nullopt;
        }
        largest_ = std::max(largest_, bytes);
        if (++streak_ < uses)
            return std::nullopt;
        const std::size_t size = largest_;
        streak_ = 0;
        largest_ = 0;
        return size;
    }

private:
    int streak_ = 0;
    std::size_t largest_ = 0;
};

} // namespace veltrane::gpu
