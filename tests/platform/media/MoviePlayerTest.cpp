// The preview player over a movie whose frame's colour spells its number: red 16 × (n mod 16) + 8, green
// 14 × (n div 16) + 8, blue 200; neighbours differ by at least 14, decoding keeps ±3.

#include "platform/media/MoviePlayer.hpp"

#include "platform/media/MediaError.hpp"
#include "tests/platform/media/MediaTesting.hpp"
#include "tests/support/TestSupport.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// For frames 0 … 287 the values stay within a byte: red reaches 248, green 14 × 17 + 8 = 246.
// Frame 120 is red 16 × 8 + 8 = 136, green 14 × 7 + 8 = 106.
std::array<std::uint8_t, 3> colourOf(int frame) {
    return {std::uint8_t(16 * (frame % 16) + 8), std::uint8_t(14 * (frame / 16) + 8), 200};
}

// Which frame the player shows, from its centre pixel; -1 when it is none of them.
int shownFrame(const MoviePlayer &player) {
    const QRgb pixel = player.frame().pixel(player.frame().width() / 2, player.frame().height() / 2);
    for (int n = 0; n < 288; ++n) {
        const auto rgb = colourOf(n);
        // Two frames differ by at least 14 in red or green, more than twice the tolerance of 3, so
        // at most one number can match.
        if (std::abs(qRed(pixel) - rgb[0]) <= 3 && std::abs(qGreen(pixel) - rgb[1]) <= 3 &&
            std::abs(qBlue(pixel) - rgb[2]) <= 3)
            return n;
    }
    return -1;
}

// The movie is encoded once for the whole suite, because that is slow and these tests just read
// it; each test opens its own player on it.
class MoviePlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TemporaryFolder;
        writeColourMovie(folder->path() / "colours.mp4", 288, 32, 32, colourOf);
    }
    static void TearDownTestSuite() { delete folder; }
    static fs::path movie() { return folder->path() / "colours.mp4"; }
    static TemporaryFolder *folder;
};

TemporaryFolder *MoviePlayerTest::folder = nullptr;

} // namespace

TEST_F(MoviePlayerTest, OpensPausedOnTheFirstFrame) {
    MoviePlayer player(movie());
    EXPECT_FALSE(player.playing());
    EXPECT_EQ(player.position(), 0);
    EXPECT_DOUBLE_EQ(player.duration(), 12.0);
    EXPECT_EQ(player.frame().size(), QSize(32, 32));
    EXPECT_EQ(shownFrame(player), 0);
}

TEST_F(MoviePlayerTest, ShowsTheFrameItWasMovedTo) {
    const struct {
        const char *name;
        // `position` is what the player must report: the time asked for, not rounded to a frame
        // but kept within 0 … 12. `frame` is the picture nearest to it: 5 + 0.6 / 24 s lies at
        // 120.6, so 121 is shown. The end is 12 s, though the last picture, 287, begins at about
        // 11.958 s.
        double seconds, position;
        int frame;
    } rows[] = {
        {"5 s is frame 120", 5.0, 5.0, 120},
        {"between frames: the nearer one", 5.0 + 0.6 / 24, 5.0 + 0.6 / 24, 121},
        {"back to the start", 0, 0, 0},
        {"the last frame", 287 / 24.0, 287 / 24.0, 287},
        {"before the start: the start", -3, 0, 0},
        {"past the end: the end", 100, 12, 287},
    };
    MoviePlayer player(movie());
    QSignalSpy shown(&player, &MoviePlayer::frameChanged);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Counted before the seek, so a signal sent from within seek is not missed. The position
        // must be right at once, the picture after the signal.
        const int before = shown.count();
        player.seek(row.seconds);
        EXPECT_DOUBLE_EQ(player.position(), row.position);
        ASSERT_TRUE(runEventsUntil([&] { return shown.count() > before; }));
        EXPECT_EQ(shownFrame(player), row.frame);
        EXPECT_FALSE(player.playing());
    }
}

TEST_F(MoviePlayerTest, PlaysToTheEndAndStopsThere) {
    MoviePlayer player(movie());
    QSignalSpy shown(&player, &MoviePlayer::frameChanged);
    // 11.8 s lies at frame 283.2, so about 0.2 s are left: short to wait for, yet several frames
    // long.
    player.seek(11.8);
    player.play();
    EXPECT_TRUE(player.playing());
    ASSERT_TRUE(runEventsUntil([&] { return !player.playing(); }));
    EXPECT_DOUBLE_EQ(player.position(), 12.0);
    EXPECT_EQ(shownFrame(player), 287);
    EXPECT_GE(shown.count(), 2) << "frames were shown on the way";

    // Playing at the end starts over; pausing keeps the position.
    player.play();
    EXPECT_TRUE(player.playing());
    EXPECT_LT(player.position(), 12.0);
    player.pause();
    const double paused = player.position();
    EXPECT_FALSE(player.playing());
    // Longer than one frame, about 42 ms, so a clock still running would have moved the position.
    runEventsFor(std::chrono::milliseconds(60));
    EXPECT_EQ(player.position(), paused);
}

TEST(MoviePlayer, RefusesWhatIsNotAMovie) {
    TemporaryFolder folder;
    writeFile(folder.path() / "notes.mp4", "only words here, no movie");
    // The constructor itself must fail. A file that exists but holds no movie and a missing file
    // give different FFmpeg errors, and both texts must come through unchanged.
    EXPECT_EQ(failureText([&] { MoviePlayer(folder.path() / "notes.mp4"); }), mediaErrorText(AVERROR_INVALIDDATA));
    EXPECT_EQ(failureText([&] { MoviePlayer(folder.path() / "missing.mp4"); }), mediaErrorText(AVERROR(ENOENT)));
}
