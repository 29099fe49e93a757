#pragma once
// Writes a silent H.264 movie in an MP4 file, one frame at a time, on an encoder thread of its own.
// The caller hands in frames (BGRA rows it keeps in memory) and may have at most `frameSlots` of them queued
// or being encoded; each is converted to BT.709 limited-range 4:2:0 straight from the caller's rows (in
// bands on a few threads), encoded and written while the caller draws the next one. Frames are 1/24 s long, frame n shown at n/24 s; a keyframe every 48 frames
// keeps seeking in previews cheap. Owned by one thread (the main thread in the application).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace veltrane {

// The BGRA rows of one frame: `height` rows, `bytesPerRow` apart. `readable`: how many bytes from `bgra` on
// may be read, rows and what follows them. The converter may read past the end of the last row (FFmpeg's
// own frames have 64 bytes of padding), so rows with framePixelsPadding readable bytes after them are read
// where they are; others are first copied into a buffer that has them.
struct FramePixels {
    const std::uint8_t *bgra = nullptr;
    std::size_t bytesPerRow = 0;
    std::size_t readable = 0;
};
inline constexpr std::size_t framePixelsPadding = 64;

// One frame to encode. `pixels` runs on the encoder thread and gives rows that stay valid while the frame
// (what `pixels` holds) lives; what it throws becomes the writer's error.
struct MovieFrame {
    std::int64_t index = 0;
    std::function<FramePixels()> pixels;
};

struct MovieSettings {
    int width = 0, height = 0; // even, at least 2
    // For tests: called on the encoder thread before frame n is encoded; a non-zero FFmpeg error code
    // (AVERROR) fails the encoder there, as a real encoder error would.
    std::function<int(std::int64_t frame)> encoderFault;
};

// The larger of 4 × width × height and 900,000 bits per second.
std::int64_t movieBitRate(int width, int height);

class MovieWriter {
public:
    static constexpr int frameSlots = 3;
    static constexpr int framesPerSecond = 24;
    static constexpr int keyframeInterval = 48;

    // Creates `file` (it must not exist; a link is not followed; mode 0600), sets up the encoder and writes
    // the header. Throws BeachFailure: the system's text for the file, "Could not configure the video
    // encoder.", "Could not allocate the video frame pool.", or FFmpeg's text for a header that cannot be
    // written ("Could not start the video encoder." when it has none).
    MovieWriter(const std::filesystem::path &file, MovieSettings settings);
    // Loads the movie libraries now (any thread) rather than in the first constructor. Throws BeachFailure
    // as the constructor would.
    static void loadLibraries();

    // Stops the encoder after its current frame and waits for it; an unfinished movie gets no trailer.
    ~MovieWriter();
    MovieWriter(const MovieWriter &) = delete;
    MovieWriter &operator=(const MovieWriter &) = delete;

    // A slot is free: append() may be called.
    bool ready() const;
    // The encoder thread runs and has met no error.
    bool writing() const;
    // The trailer is written and the file closed.
    bool completed() const;
    // The first FFmpeg or system error's text; empty when there was none.
    std::string error() const;

    // Queues a frame into a free slot. False when no slot is free or the writer no longer writes.
    [[nodiscard]] bool append(MovieFrame frame);
    // No more frames: the encoder drains, writes the trailer and closes the file; then completed() or
    // error() tell how it ended.
    void finish();
    // Stops after the current frame, without a trailer. Also done by the destructor.
    void cancel();

private:
    struct Encoder;
    void run();
    void fail(const std::string &message);

    std::unique_ptr<Encoder> encoder_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MovieFrame> queue_;
    int busy_ = 0; // frames queued or being encoded
    bool finishing_ = false, cancelled_ = false, stopped_ = false, completed_ = false;
    std::string error_;
    std::thread thread_;
};

} // namespace veltrane
