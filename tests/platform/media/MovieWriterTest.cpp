// The movie writer and its check with real FFmpeg and tiny frames drawn on the CPU. What the files hold is
// read back with FFmpeg directly (tests/platform/media/MediaTesting), not through the code under test.

#include "platform/media/FFmpeg.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/MovieCheck.hpp"
#include "platform/media/MovieWriter.hpp"

#include "base/BeachFailure.hpp"
#include "tests/platform/media/MediaTesting.hpp"
#include "tests/support/TestSupport.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

using Colour = std::array<std::uint8_t, 3>; // RGB

// Polls for a state that the writer reaches on its own thread. There is no time limit, so a
// condition that can't come true would hang the test; waits for ready() therefore also accept a
// writer that has stopped.
void waitUntil(const std::function<bool()> &done) {
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Writes `frames` frames (colour of frame n: colours[n % size]) and finishes. "" or the writer's error.
std::string writeMovie(const fs::path &file, int frames, int width = 16, int height = 16,
                       std::vector<Colour> colours = {{128, 128, 128}}, MovieSettings settings = {}) {
    // The size arguments replace any size already in `settings`.
    settings.width = width;
    settings.height = height;
    MovieWriter writer(file, settings);
    for (int n = 0; n < frames; ++n) {
        waitUntil([&] { return writer.ready() || !writer.writing(); });
        // A refused frame ends the movie here: finish is not called, and the writer is destroyed
        // on return, after its error text was copied.
        if (!writer.append(solidFrame(n, width, height, colours[std::size_t(n) % colours.size()])))
            return writer.error();
    }
    writer.finish();
    waitUntil([&] { return !writer.writing(); });
    return writer.completed() ? "" : writer.error();
}

std::string checkText(const fs::path &file) {
    return failureText([&] { checkMovie(file); });
}

// Taken from the exception itself, so the expected text follows its wording.
const std::string corrupt = FileReadCorruptFile().what();

} // namespace

TEST(MovieWriter, WritesTwelveSecondsOfTaggedH264) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "movie.mp4";
    // 18 rows are even but no multiple of 16. H.264 codes whole 16 × 16 blocks, here 32 rows, and
    // marks the rest as cropped, so reading back 18 shows that the cropping was written too.
    ASSERT_EQ(writeMovie(file, 288, 32, 18), "");
    EXPECT_EQ(checkText(file), "no failure");
    const MovieFacts facts = readMovie(file);
    EXPECT_DOUBLE_EQ(facts.seconds, 12.0);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_EQ(facts.tag, "avc1");
    EXPECT_EQ(facts.width, 32);
    EXPECT_EQ(facts.height, 18);
    EXPECT_EQ(facts.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(facts.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(facts.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(facts.range, AVCOL_RANGE_MPEG);
    EXPECT_FALSE(facts.audio);
    EXPECT_EQ(facts.frames, 288);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The movie libraries stay with the process only while something uses them, and come back for the next use.
TEST(MovieWriter, TheMovieLibrariesAreLoadedOnlyWhileAMovieIsWrittenOrChecked) {
    TemporaryFolder folder;
    // Expects the libraries to be unloaded at the start, so whatever ran earlier in this process
    // must have let go of them too.
    EXPECT_FALSE(media::ffmpegLoaded());
    {
        MovieSettings settings;
        settings.width = settings.height = 16;
        // This writer gets no frame and no finish: the constructor alone must load the libraries,
        // and the destructor at the end of the block must release them.
        MovieWriter writer(folder.path() / "first.mp4", settings);
        EXPECT_TRUE(media::ffmpegLoaded());
    }
    EXPECT_FALSE(media::ffmpegLoaded()) << "unloaded with the writer";
    for (const char *name : {"second.mp4", "third.mp4"}) {
        // The writer lives inside writeMovie, so it is gone when the next line looks; the same
        // holds for the check inside checkText.
        EXPECT_EQ(writeMovie(folder.path() / name, 288), "") << "loaded again for " << name;
        EXPECT_FALSE(media::ffmpegLoaded());
        EXPECT_EQ(checkText(folder.path() / name), "no failure");
        EXPECT_FALSE(media::ffmpegLoaded());
    }
}

// Chroma has half the width and height, so 2 × 2 pixels come down to a single sample in each
// chroma plane.
TEST(MovieWriter, TheSmallestMovieIsTwoByTwo) {
    TemporaryFolder folder;
    ASSERT_EQ(writeMovie(folder.path() / "tiny.mp4", 288, 2, 2), "");
    EXPECT_EQ(checkText(folder.path() / "tiny.mp4"), "no failure");
}

TEST(MovieWriter, ReadsNothingPastRowsThatEndAtAPageNoOneMayRead) {
    // The converter may read past the end of a frame's last row (in a movie this narrow it does). Rows that
    // end where a page nobody may read begins are read from a copy with room after them; read where they
    // are, the process would end on the first frame. Rows that say they have the room are read in place.
    constexpr int width = 6, height = 2;
    constexpr std::size_t rowBytes = width * 4, frameBytes = rowBytes * height;
    // Rounds the frame up to whole pages: 48 bytes become 4096 where a page has 4096. Protection
    // works on whole pages, so the unreadable one must begin exactly at `span`.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE)), span = (frameBytes + page - 1) / page * page;
    void *mapped = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto *bytes = static_cast<std::uint8_t *>(mapped);
    ASSERT_EQ(mprotect(bytes + span, page, PROT_NONE), 0);
    // The second case claims room after its rows, so that room must really exist: 4096 - 48 = 4048
    // bytes with pages of 4096.
    ASSERT_GE(span - frameBytes, framePixelsPadding);
    const struct {
        const char *name;
        std::uint8_t *rows;
        // How many bytes may be read from `rows` on. `frameBytes` says that nothing after the last
        // row may be touched; `span` includes the room behind it.
        std::size_t readable;
    } cases[] = {
        {"rows that end at the unreadable page", bytes + span - frameBytes, frameBytes},
        {"rows with room after them", bytes, span},
    };
    TemporaryFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows have no padding here, so both can be filled as one run of 12 pixels.
        for (std::size_t i = 0; i < frameBytes; i += 4) {
            const std::uint8_t bgra[4] = {40, 200, 90, 255};
            std::memcpy(c.rows + i, bgra, 4);
        }
        const fs::path file = folder.path() / (std::string(c.name) + ".mp4");
        MovieWriter writer(file, {width, height, {}});
        for (int n = 0; n < 288; ++n) {
            waitUntil([&] { return writer.ready() || !writer.writing(); });
            // The function refers to `c` and the mapping rather than owning them. Both outlive the
            // writer, which is destroyed at the end of each round.
            ASSERT_TRUE(writer.append({n, [&c] { return FramePixels{c.rows, rowBytes, c.readable}; }}));
        }
        writer.finish();
        waitUntil([&] { return !writer.writing(); });
        ASSERT_TRUE(writer.completed()) << writer.error();
        const MovieFacts facts = readMovie(file);
        ASSERT_EQ(facts.frames, 288);
        // Memory holds blue, green, red = 40, 200, 90, so the expected RGB is 90, 200, 40. The
        // tolerance of 3 leaves room for rounding and compression.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(facts.centres.back()[std::size_t(channel)], (std::array<int, 3>{90, 200, 40})[std::size_t(channel)], 3);
    }
    // Unmapped after the loop, when no writer is left that could still read the rows.
    munmap(mapped, span + page);
}

TEST(MovieCheck, AcceptsTwelveSecondsWithinAFrame) {
    // 24 frames a second: 287 and 289 frames are 11.958 s and 12.042 s, inside 11.95 … 12.05;
    // 286 and 290 frames are 11.917 s and 12.083 s, outside.
    const struct {
        int frames;
        bool accepted;
    } rows[] = {{286, false}, {287, true}, {289, true}, {290, false}};
    TemporaryFolder folder;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.frames);
        const fs::path file = folder.path() / (std::to_string(row.frames) + ".mp4");
        // The writer must accept all four lengths; judging them is left to the check.
        ASSERT_EQ(writeMovie(file, row.frames, 2, 2), "");
        EXPECT_EQ(checkText(file), row.accepted ? "no failure" : corrupt);
    }
}

TEST(MovieCheck, RefusesForeignMoviesAndPassesLoadingErrorsOn) {
    TemporaryFolder folder;
    const fs::path withAudio = folder.path() / "audio.mp4", mpeg4 = folder.path() / "mpeg4.mp4",
                   plain = folder.path() / "plain.mp4", text = folder.path() / "notes.mp4";
    writeForeignMovie(withAudio, "libx264", true);
    writeForeignMovie(mpeg4, "mpeg4", false);
    // The control for the file with sound: encoder, length and picture are the same, so a refusal
    // of the other one must come from its audio stream.
    writeForeignMovie(plain, "libx264", false);
    writeFile(text, "not a movie at all, just some words in a file");
    const struct {
        const char *name;
        fs::path file;
        // `corrupt` is the check's own verdict on a movie FFmpeg can open; when opening fails,
        // FFmpeg's error text is expected instead.
        std::string expected;
    } rows[] = {
        {"the same movie without sound is accepted", plain, "no failure"},
        {"an AAC stream beside the video", withAudio, corrupt},
        {"MPEG-4 part 2 video, not H.264", mpeg4, corrupt},
        {"not a movie: FFmpeg's own loading error", text, mediaErrorText(AVERROR_INVALIDDATA)},
        {"no such file", folder.path() / "missing.mp4", mediaErrorText(AVERROR(ENOENT))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(checkText(row.file), row.expected);
    }
}

TEST(MovieWriter, KeepsColoursThroughTheBT709Conversion) {
    // Frames red, grey 128 and white, decoded with the BT.709 limited-range matrix worked out by hand.
    TemporaryFolder folder;
    const fs::path file = folder.path() / "colours.mp4";
    const std::vector<Colour> colours = {{255, 0, 0}, {128, 128, 128}, {255, 255, 255}};
    // Each colour stays for a whole keyframe interval, so the encoder settles on it.
    std::vector<Colour> frames;
    // Three runs of 96 make exactly 288 entries, so writeMovie uses each once and its `n % size`
    // doesn't wrap.
    for (const Colour &colour : colours)
        frames.insert(frames.end(), 96, colour);
    ASSERT_EQ(writeMovie(file, 288, 64, 64, frames), "");
    const MovieFacts facts = readMovie(file);
    ASSERT_EQ(facts.centres.size(), 288u);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // Looks at frames 60, 156 and 252: far enough into each run for the colour to have
        // settled, and well before the next change.
        const auto &seen = facts.centres[i * 96 + 60];
        SCOPED_TRACE(i);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(seen[c], colours[i][c], 3) << "channel " << c;
    }
}

TEST(MovieWriter, BitRateHasAFloor) {
    // 4 × width × height bits per second, at least 900,000; worked out by hand.
    const struct {
        // The rows lie close around the floor: 474 × 474 × 4 = 898,704 is below it and is raised
        // to 900,000, while 476 × 474 × 4 = 902,496 is above and stays. For 2 × 2 the product is
        // just 16.
        int width, height;
        std::int64_t expected;
    } rows[] = {{2, 2, 900'000}, {474, 474, 900'000}, {476, 474, 902'496}, {1908, 1072, 8'181'504}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        EXPECT_EQ(movieBitRate(row.width, row.height), row.expected);
    }
}

TEST(MovieWriter, RefusesAnExistingFileOrLinkAndOddSizes) {
    TemporaryFolder folder;
    writeFile(folder.path() / "taken.mp4", "mine");
    // The link's target does not exist. A test that follows links would find nothing there, and
    // opening the link for writing would create the target, so the link itself has to count as
    // taken.
    fs::create_symlink(folder.path() / "elsewhere.mp4", folder.path() / "link.mp4");
    const std::string exists = mediaErrorText(AVERROR(EEXIST));
    EXPECT_EQ(failureText([&] { MovieWriter(folder.path() / "taken.mp4", {16, 16, {}}); }), exists);
    EXPECT_EQ(readFile(folder.path() / "taken.mp4"), "mine");
    EXPECT_EQ(failureText([&] { MovieWriter(folder.path() / "link.mp4", {16, 16, {}}); }), exists);
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere.mp4")) << "the link was not followed";
    // With chroma at half the width, 15 pixels can't be split into pairs, so this fails at the
    // encoder's setup rather than as an existing file.
    EXPECT_EQ(failureText([&] { MovieWriter(folder.path() / "odd.mp4", {15, 16, {}}); }),
              "Could not configure the video encoder.");
}

TEST(MovieWriter, StopsAtTheEncodersFirstError) {
    TemporaryFolder folder;
    MovieSettings settings;
    // Counted by the hook while frames are encoded, and compared after writeMovie has destroyed
    // its writer.
    int encoded = 0;
    // The hook gets the frame's number: 0 lets encoding go on, a negative FFmpeg error stands in
    // for a failure of the encoder, here a full disk.
    settings.encoderFault = [&](std::int64_t frame) {
        ++encoded;
        return frame == 5 ? AVERROR(ENOSPC) : 0;
    };
    EXPECT_EQ(writeMovie(folder.path() / "full.mp4", 288, 16, 16, {{1, 2, 3}}, settings),
              mediaErrorText(AVERROR(ENOSPC)));
    // Frames 0 … 5 make six calls. Frames already queued behind the failing one must not reach the
    // encoder.
    EXPECT_EQ(encoded, 6) << "nothing after the failing frame";
}

TEST(MovieWriter, ACancelledMovieGetsNoTrailer) {
    TemporaryFolder folder;
    const fs::path file = folder.path() / "cancelled.mp4";
    // The promises and `read` are declared outside the writer's block, because the held read-back
    // uses them until the writer is gone.
    std::promise<void> release, started;
    // A shared_future can be copied into the lambda below. A plain future can only be moved, which
    // would make the lambda impossible to copy.
    std::shared_future<void> released = release.get_future().share();
    std::future<void> reading = started.get_future();
    int read = 0;
    {
        MovieWriter writer(file, {16, 16, {}});
        // The first frame's read-back holds the encoder until the test lets it go.
        MovieFrame held = solidFrame(0, 16, 16, {9, 9, 9});
        // `inner` copies the original function before the assignment replaces it. A second call
        // would throw, as a promise can be set just once.
        held.pixels = [inner = held.pixels, released, &started, &read] {
            started.set_value();
            released.wait();
            ++read;
            return inner();
        };
        ASSERT_TRUE(writer.append(std::move(held)));
        // Frame 0 keeps its slot while its pixels are being read, so frames 1 and 2 fill the other
        // two and frame 3 is refused.
        for (int n = 1; n < 3; ++n)
            ASSERT_TRUE(writer.append(solidFrame(n, 16, 16, {9, 9, 9})));
        EXPECT_FALSE(writer.ready()) << "three slots";
        EXPECT_FALSE(writer.append(solidFrame(3, 16, 16, {9, 9, 9})));
        // Makes sure the encoder is inside frame 0's read-back before the cancel. Cancelled
        // earlier, it might not read the frame at all, and `read` would stay 0.
        reading.wait();
        writer.cancel();
        // Must be false at once, although the encoder is still held in the read-back.
        EXPECT_FALSE(writer.writing());
        // Has to come before the block ends: a destructor that waits for the encoder would
        // otherwise hang, as the encoder itself waits for this.
        release.set_value();
    }
    EXPECT_EQ(read, 1) << "the encoder stopped after its current frame";
    EXPECT_NE(checkText(file), "no failure");
    // `moov` is the name of the MP4 box that holds the index. The raw bytes are searched for it,
    // because a file without it can't be opened as a movie and asked.
    EXPECT_EQ(readFile(file).find("moov"), std::string::npos) << "no index was written";
}
