// The export session's rules with fakes for the preview, the canvas and the time-out, and the real movie
// writer on tiny frames: sizes, the staging folder and its purge, notifications and the life of a job.

#include "Veltrane/export/ExportSession.hpp"

#include "platform/log/Log.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/MoviePlayer.hpp"
#include "tests/export/ExportFakes.hpp"
#include "tests/support/TestSupport.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

using namespace veltrane;
using namespace veltrane::testing;
namespace fs = std::filesystem;

namespace {

// Compared as a whole sentence in several tests, so the curly apostrophe counts too.
const std::string folderRefused = "Veltrane couldn’t prepare its private temporary folder.";

// 2 × 2 is the smallest size an export can have, which keeps encoding 288 frames quick. Motion is
// animate so that the preview's still motion is visibly the session's doing.
SceneState tinyState(double width = 2, double height = 2) {
    SceneState state;
    state.theme = Theme{"colour"};
    state.size = {width, height};
    state.motion = MotionPolicy::animate;
    return state;
}

// lstat reports on a link itself, not on its target. The mask keeps the permission, set-id and
// sticky bits. A missing path gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Stands in for the time-out: it ends when a test completes the latch. As parameters, the pointer
// and the token live in the coroutine's frame and do not depend on the lambda that made the call.
QCoro::Task<> waitFor(async::SharedCompletion<> *latch, async::CancellationToken token) {
    auto waiting = latch->wait(std::move(token));
    co_await waiting;
}

// A session over fakes, in a home of its own.
class ExportSessionTest : public ::testing::Test {
protected:
    // The services capture the fixture and read its fields when called, so a test can change
    // faultAt or complete the latch while a session is in use.
    ExportSessionTest() {
        ExportSession::Services services;
        services.preview = [this] {
            auto *preview = new FakeRenderer;
            previews.push_back(preview);
            return preview;
        };
        // The factory keeps the log it is given here. Tests must change that CanvasLog in place;
        // assigning another one to the member would leave the session writing to the old.
        services.canvas = FakeCanvas::factory(canvas);
        // Frames count from 0, so the default faultAt of -1 never matches and the encoder runs
        // without a fault.
        services.encoderFault = [this](std::int64_t frame) { return frame == faultAt ? AVERROR(ENOSPC) : 0; };
        services.timeout = [this](async::CancellationToken token) { return waitFor(&timeoutLatch, std::move(token)); };
        services.savePanel = [this] { return new FakeSavePanel(panels); };
        services.activeScreen = [] { return nullptr; };
        services.share = [this](const fs::path &file, QWindow *) { shared.push_back(file); };
        session = std::make_unique<ExportSession>(services);
    }

    bool finished() const { return !session->job(); }
    // An ended job loses its id at once, while its coroutine may still be unwinding and holding
    // its canvas. Waiting for alive to reach 0 as well makes sure that nothing can be drawn or
    // written afterwards.
    bool settle() { return runEventsUntil([&] { return finished() && canvas->alive == 0; }, std::chrono::seconds(30)); }
    // True once a draw has reached holdAt and is waiting there, which gives a test a fixed point
    // in the middle of a job.
    bool holding() { return runEventsUntil([&] { return canvas->holding; }); }

    TemporaryHome home;
    std::shared_ptr<CanvasLog> canvas = std::make_shared<CanvasLog>();
    // One entry per job started, in order. The session may delete a preview at any time after
    // closing it, so tests accept either a null pointer or a closed renderer.
    std::vector<QPointer<FakeRenderer>> previews;
    async::SharedCompletion<> timeoutLatch;
    std::int64_t faultAt = -1;
    std::shared_ptr<PanelLog> panels = std::make_shared<PanelLog>();
    std::vector<fs::path> shared;
    // Declared last so that it is destroyed first, while the latch, the logs and the home its
    // services use still exist.
    std::unique_ptr<ExportSession> session;
};

} // namespace

TEST(ExportSize, FollowsThePixelBudgetAndTheLargestScale) {
    // Worked by hand: root = √(budget ÷ area); side = trunc(points × min(root, maxScale)), even, ≥ 2.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The 2560×1440 movie, for example, has a root of about 0.7457: 1909.0 × 1073.8 is cut to 1909
    // × 1073 and then made even, 1908 × 1072. The rows with zero, negative or NaN sides show that
    // such a side becomes 2 while the other side is still scaled normally.
    const struct {
        const char *name;
        Size points;
        ExportFormat format;
        double maxScale;
        ExportSize expected;
    } rows[] = {
        {"1440×900 still at scale 2", {1440, 900}, ExportFormat::png, 2, {2880, 1800}},
        {"1440×900 movie: 1811.1 × 1131.9, odd to even", {1440, 900}, ExportFormat::mp4, 2, {1810, 1130}},
        {"1440×900 movie at scale 1", {1440, 900}, ExportFormat::mp4, 1, {1440, 900}},
        {"maxScale 1 caps a still the budget would allow larger", {1440, 900}, ExportFormat::png, 1, {1440, 900}},
        {"2560×1440 still at scale 2", {2560, 1440}, ExportFormat::png, 2, {5120, 2880}},
        {"2560×1440 movie below its point size", {2560, 1440}, ExportFormat::mp4, 2, {1908, 1072}},
        {"zero area", {0, 0}, ExportFormat::mp4, 2, {2, 2}},
        {"zero width: infinite root, maxScale", {0, 900}, ExportFormat::png, 2, {2, 1800}},
        {"negative area: NaN root takes maxScale, not NaN", {-100, 50}, ExportFormat::png, 2, {2, 100}},
        {"NaN width: NaN root, maxScale", {nan, 50}, ExportFormat::mp4, 1, {2, 50}},
        {"NaN maxScale", {100, 50}, ExportFormat::png, nan, {2, 2}},
        {"infinite maxScale with zero area", {0, 0}, ExportFormat::png, inf, {2, 2}},
        {"a side beyond any integer is clamped, not wrapped", {1e12, 1}, ExportFormat::png, 1e12, {16777216, 2}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const ExportSize size = exportPixelSize(row.points, row.format, row.maxScale);
        EXPECT_EQ(size.width, row.expected.width);
        EXPECT_EQ(size.height, row.expected.height);
    }
}

// The match is exact: another case, a trailing space or an empty string gives nullopt, not a
// default format.
TEST(ExportFormat, RawValuesAndSaveNames) {
    EXPECT_EQ(exportFormat("png"), ExportFormat::png);
    EXPECT_EQ(exportFormat("mp4"), ExportFormat::mp4);
    for (const char *other : {"PNG", "mov", "", "png "})
        EXPECT_EQ(exportFormat(other), std::nullopt) << other;
    EXPECT_EQ(suggestedSaveName(ExportFormat::png), "Veltrane.png");
    EXPECT_EQ(suggestedSaveName(ExportFormat::mp4), "Veltrane.mp4");
}

TEST(ExportStaging, StagedFilesAreNamedAfterTheTitleAsOneSafeFileName) {
    // 9 + 99 + 40 × 3 = 228 bytes, more than the 200 allowed for the title, with the limit falling
    // inside a three-byte character: 30 of them end at byte 198, and a 31st would end at 201.
    std::string longTitle = "Veltrane " + std::string(99, 'x');
    for (int i = 0; i < 40; ++i)
        longTitle += "海"; // three bytes each
    // Slashes and control characters inside a title become a space, while dots, spaces and
    // separators at its start, and what they leave at its end, are dropped. If nothing remains,
    // the name falls back to Veltrane.
    const struct {
        const char *name;
        std::string title;
        ExportFormat format;
        std::string expected;
    } rows[] = {
        {"a still", "Veltrane Beach", ExportFormat::png, "Veltrane Beach.png"},
        {"a movie", "Veltrane Forest", ExportFormat::mp4, "Veltrane Forest.mp4"},
        {"another language", "Veltrane 海滩", ExportFormat::png, "Veltrane 海滩.png"},
        {"a slash names no folder", "../../Beach/Night", ExportFormat::png, "Beach Night.png"},
        {"control characters", std::string("Tide\nPool\x7f"), ExportFormat::png, "Tide Pool.png"},
        {"no hidden file", ".profile", ExportFormat::png, "profile.png"},
        {"nothing left", " . / ", ExportFormat::mp4, "Veltrane.mp4"},
        {"empty", "", ExportFormat::png, "Veltrane.png"},
        // 9 + 99 bytes, then 30 whole characters (90 bytes) fit in 200; the 31st would be cut inside.
        {"long: cut between characters", longTitle, ExportFormat::png,
         "Veltrane " + std::string(99, 'x') + longTitle.substr(108, 90) + ".png"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(stagedFileName(row.title, row.format), row.expected);
    }
}

TEST(ExportStaging, PurgeRemovesOnlyOldEntriesNamedByAUUID) {
    TemporaryHome home;
    ExportSession::prepareStagingDirectory();
    const fs::path folder = ExportSession::stagingDirectory();
    const auto now = std::chrono::system_clock::now();
    const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    // 61 and 59 minutes stand on either side of the age limit. The entries 600 minutes old are far
    // beyond it, so only their names can keep them.
    const struct {
        const char *name;
        std::string entry;
        int minutesOld;
        bool folder, removed;
    } rows[] = {
        {"UUID.png, 61 minutes", uuid + ".png", 61, false, true},
        {"UUID.mp4, 59 minutes", "1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.mp4", 59, false, false},
        {"a UUID folder", "2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 61, true, true},
        {"lower-case UUID, any extension", "3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.txt", 61, false, true},
        {"UUID.tar.gz: the name without its extension is not a UUID", uuid + ".tar.gz", 600, false, false},
        {"notes.txt", "notes.txt", 600, false, false},
        {"{UUID}.png", "{" + uuid + "}.png", 600, false, false},
    };
    for (const auto &row : rows) {
        const fs::path path = folder / row.entry;
        // A file inside makes the folder non-empty, so the purge has to remove it with its
        // contents.
        if (row.folder) {
            fs::create_directory(path);
            writeFile(path / "inside.png", "x");
        } else {
            writeFile(path, "x");
        }
        const auto then = std::chrono::system_clock::to_time_t(now - std::chrono::minutes(row.minutesOld));
        const timespec times[2] = {{then, 0}, {then, 0}};
        // The time is set after inside.png is written, because adding an entry to a folder renews
        // the folder's own modification time.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The purge gets the same now the ages were counted from, so a slow run cannot push the
    // 59-minute entry over the limit.
    ExportSession::purgeStaleExports(now);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fs::exists(folder / row.entry), !row.removed);
    }
}

TEST(ExportStaging, PurgeIsSilentWithoutAFolderAndNeverFollowsALink) {
    TemporaryHome home;
    ExportSession::purgeStaleExports(); // no folder: nothing happens, nothing is thrown

    // The staging folder is a link to somewhere else: nothing there is touched.
    TemporaryFolder elsewhere;
    // Its name is a UUID and its time, 1000 seconds after the epoch, is long past, so the purge
    // would take it if it followed the link.
    const fs::path old = elsewhere.path() / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.png";
    writeFile(old, "x");
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    fs::create_directory_symlink(elsewhere.path(), ExportSession::stagingDirectory());
    ExportSession::purgeStaleExports();
    EXPECT_TRUE(fs::exists(old));
    // Preparing fails too: a link is refused even when it leads to a real folder.
    EXPECT_EQ(failureText(ExportSession::prepareStagingDirectory), folderRefused);

    // An old UUID-named link inside our folder goes, and what it points at stays.
    fs::remove(ExportSession::stagingDirectory());
    // fs::remove took away the link and not the folder behind it, so a real staging folder can now
    // be made in its place.
    ExportSession::prepareStagingDirectory();
    const fs::path link = ExportSession::stagingDirectory() / "1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    fs::create_directory_symlink(elsewhere.path(), link);
    // AT_SYMLINK_NOFOLLOW ages the link itself. Without it the time would go to the folder behind
    // the link, and the link would stay too new to be purged.
    ASSERT_EQ(utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ExportSession::purgeStaleExports();
    // is_symlink looks at the link itself; exists would follow it and so also be false for a link
    // left dangling.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(old));
}

TEST(ExportStaging, OnlyARealFolderOfOursIsTaken) {
    TemporaryHome home;
    const fs::path folder = ExportSession::stagingDirectory();
    ExportSession::prepareStagingDirectory();
    EXPECT_EQ(modeOf(folder), 0700u);
    // Opened to group and others, to show that a folder which already exists is corrected and not
    // just accepted.
    fs::permissions(folder, fs::perms(0755));
    ExportSession::prepareStagingDirectory();
    EXPECT_EQ(modeOf(folder), 0700u) << "our own folder is set back to 0700";
    fs::remove(folder);
    // A plain file at the folder's path makes the preparation fail with the same sentence as a
    // link does.
    writeFile(folder, "a file where the folder belongs");
    EXPECT_EQ(failureText(ExportSession::prepareStagingDirectory), folderRefused);
}

TEST_F(ExportSessionTest, AStillJobPublishesItsFileAndClosesThePreview) {
    LogCapture log;
    QSignalSpy rendererChanged(session.get(), &ExportSession::rendererChanged);
    session->start(tinyState(), ExportFormat::png, 1, "Veltrane Beach");
    // From here to settle() no events run, so these checks see what start does before it returns:
    // the id, the preview and the staged path.
    ASSERT_TRUE(session->job());
    // 32 hexadecimal digits and 4 hyphens: the text form of a UUID without braces. The next check
    // shows that its letters are upper case, as upper-casing leaves it unchanged.
    EXPECT_EQ(session->job()->size(), 36u);
    EXPECT_EQ(QString::fromStdString(*session->job()).toUpper().toStdString(), *session->job());
    ASSERT_EQ(previews.size(), 1u);
    ASSERT_EQ(previews[0]->states.size(), 1u);
    EXPECT_EQ(previews[0]->states[0].motion, MotionPolicy::still) << "only the motion is replaced";
    EXPECT_EQ(previews[0]->states[0].size, tinyState().size);
    EXPECT_EQ(session->renderer(), previews[0].data());
    // Copied now, because staging() is empty once the job has ended.
    const fs::path staged = *session->staging();
    EXPECT_EQ(staged, ExportSession::stagingDirectory() / *session->job() / "Veltrane Beach.png")
        << "named for people; the job's own folder keeps it apart";
    EXPECT_EQ(staged.parent_path().parent_path(), home.path() / "cache/app.veltrane.Veltrane/tmp/Veltrane-Exports")
        << "on disk, not in the runtime folder";

    ASSERT_TRUE(settle());
    EXPECT_EQ(session->progress(), 1);
    EXPECT_FALSE(session->failed());
    ASSERT_TRUE(session->file());
    EXPECT_EQ(*session->file(), staged);
    EXPECT_EQ(readFile(staged), "PNG");
    // The fake canvas writes with a plain ofstream, which asks for no private mode; the file must
    // still end up readable and writable by its owner only.
    EXPECT_EQ(modeOf(staged), 0600u);
    EXPECT_EQ(modeOf(ExportSession::stagingDirectory()), 0700u);
    EXPECT_EQ(modeOf(staged.parent_path()), 0700u);
    EXPECT_FALSE(session->player());
    EXPECT_FALSE(session->staging());
    EXPECT_EQ(session->renderer(), nullptr);
    EXPECT_TRUE(!previews[0] || previews[0]->closed);
    // One draw only, at 0.7 s, the first moment that the movie starts from as well.
    EXPECT_EQ(canvas->times, std::vector<double>{0.7});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(rendererChanged.count(), 3) << "the start's reset, the new preview, the end";
}

TEST_F(ExportSessionTest, AMovieJobReportsProgressAndSetsThePlayerBeforeTheFile) {
    std::vector<std::string> events;
    QObject::connect(session.get(), &ExportSession::progressChanged, [&] {
        // Times 288 turns the fraction back into a count of frames; rounding removes the
        // floating-point error, so the events can be compared as text.
        events.push_back(std::to_string(std::lround(session->progress() * 288)));
    });
    QObject::connect(session.get(), &ExportSession::playerChanged, [&] { events.push_back("player"); });
    QObject::connect(session.get(), &ExportSession::fileChanged, [&] { events.push_back("file"); });
    session->start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(session->file()) << session->failed();
    // Progress moves after frames 0, 6, … 282: (n + 1)/288 is 1/288, 7/288, … 283/288; then 288/288.
    std::vector<std::string> expected;
    // 48 steps in all, the last at n = 282, which reports 283.
    for (int n = 0; n < 288; n += 6)
        expected.push_back(std::to_string(n + 1));
    // The player, then full progress, then the file: whoever hears of the file finds everything
    // else in place.
    expected.push_back("player");
    expected.push_back("288");
    expected.push_back("file");
    EXPECT_EQ(events, expected);
    ASSERT_EQ(canvas->times.size(), 288u);
    EXPECT_DOUBLE_EQ(canvas->times[0], 0.7);
    // The last frame starts at 11.958 s of the movie and is shown for 1/24 s, which fills the 12
    // seconds.
    EXPECT_DOUBLE_EQ(canvas->times[287], 287 / 24.0 + 0.7);
    ASSERT_TRUE(session->player());
    EXPECT_NEAR(session->player()->duration(), 12.0, 1e-9);
    EXPECT_EQ(modeOf(*session->file()), 0600u);
}

TEST_F(ExportSessionTest, StartingAgainEndsTheRunningJobAtOnce) {
    LogCapture log;
    // Holding frame 100 keeps the first job in the middle of its movie. Nothing completes the
    // release, so only the job's cancellation can end that draw.
    canvas->holdAt = 100;
    session->start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(holding());
    const fs::path first = *session->staging();
    ASSERT_TRUE(fs::exists(first));
    canvas->holdAt = -1;
    session->start(tinyState(), ExportFormat::png, 1);
    // Checked before any event runs, so the old job's file is gone by the time start returns and
    // is not left for its coroutine to clean up.
    EXPECT_FALSE(fs::exists(first)) << "removed by the start itself";
    EXPECT_TRUE(previews[0].isNull() || previews[0]->closed);
    // alive counts the canvases of both jobs, so this also waits until the cancelled movie has let
    // go of its own.
    ASSERT_TRUE(settle());
    ASSERT_TRUE(session->file());
    EXPECT_EQ(session->file()->extension(), ".png");
    EXPECT_FALSE(session->failed());
    EXPECT_EQ(session->progress(), 1);
    EXPECT_FALSE(session->player());
    EXPECT_TRUE(log.lines().empty()) << "the old job ends silently";
}

TEST_F(ExportSessionTest, ResetDuringAMovieStopsTheWriterSilently) {
    LogCapture log;
    canvas->holdAt = 100;
    session->start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(holding());
    const fs::path staged = *session->staging();
    const double progress = session->progress();
    // Progress moves on every sixth frame, and the last such frame before the held one is 96,
    // which reports (96 + 1)/288.
    EXPECT_NEAR(progress, 97 / 288.0, 1e-12);
    // Frames 0–99, and perhaps frame 101, started while frame 100 is held.
    const int drawn = canvas->drawn;
    EXPECT_TRUE(drawn == 100 || drawn == 101) << drawn;
    // The file and the progress are checked straight after this, before the event loop turns, and
    // the file again after settling, in case the ending writer had brought it back.
    session->reset();
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(session->progress(), 0);
    ASSERT_TRUE(settle()) << "the job's task ended and let its writer and canvas go";
    EXPECT_EQ(canvas->drawn, drawn) << "nothing drawn after the reset";
    EXPECT_FALSE(session->failed());
    EXPECT_FALSE(session->file());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// The seconds left on each of this process's timers counting on `clock`, read from /proc.
std::vector<double> timersOn(int clock) {
    // On Linux a timerfd's fdinfo lists its clock as "clockid" and the time left as "it_value:
    // (seconds, nanoseconds)". Other descriptors have no such lines, so clockId stays -1 and they
    // are skipped.
    std::vector<double> left;
    for (const auto &entry : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(entry.path());
        std::string line;
        int clockId = -1;
        double seconds = -1;
        while (std::getline(info, line)) {
            long whole = 0, nanoseconds = 0;
            if (std::sscanf(line.c_str(), "clockid: %d", &clockId) == 1)
                continue;
            if (std::sscanf(line.c_str(), "it_value: (%ld, %ld)", &whole, &nanoseconds) == 2)
                seconds = double(whole) + double(nanoseconds) / 1e9;
        }
        if (clockId == clock && seconds >= 0)
            left.push_back(seconds);
    }
    return left;
}

} // namespace

TEST(ExportSessionClock, TheTimeOutKeepsCountingWhileTheSystemSleeps) {
    TemporaryHome home;
    auto canvas = std::make_shared<CanvasLog>();
    // The second frame is held, so the job and its time-out are still running when the timers are
    // read.
    canvas->holdAt = 1;
    ExportSession::Services services;
    services.preview = [] { return new FakeRenderer; };
    services.canvas = FakeCanvas::factory(canvas);
    services.activeScreen = [] { return nullptr; };
    ExportSession session(services); // the default time-out
    // Other parts of the process may have timers on this clock too, so the test compares counts
    // before and during the job. CLOCK_BOOTTIME goes on counting during a suspend, which
    // CLOCK_MONOTONIC does not.
    const auto before = timersOn(CLOCK_BOOTTIME);
    session.start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(runEventsUntil([&] { return canvas->holding; }));
    const auto during = timersOn(CLOCK_BOOTTIME);
    ASSERT_EQ(during.size(), before.size() + 1) << "one suspend-counting timer for the running export";
    // The new timer must have between 50 and 60 seconds left, which leaves a slow machine up to
    // ten seconds between the start of a 60-second count and this reading.
    EXPECT_EQ(std::count_if(during.begin(), during.end(), [](double left) { return left > 50 && left <= 60; }),
              std::count_if(before.begin(), before.end(), [](double left) { return left > 50 && left <= 60; }) + 1);
    session.reset();
    // The job's coroutine has to finish before the local session and home go away.
    EXPECT_TRUE(runEventsUntil([&] { return !session.job() && canvas->alive == 0; }, std::chrono::seconds(30)));
}

TEST_F(ExportSessionTest, TheTimeOutFailsARunningJobOnly) {
    LogCapture log;
    canvas->holdAt = 10;
    session->start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(holding());
    const fs::path staged = *session->staging();
    // The id is cleared when the job fails, so it is copied here for the expected log line.
    const std::optional<std::string> jobId = session->job();
    ASSERT_TRUE(jobId);
    timeoutLatch.complete();
    // The time-out acts in a later turn of the event loop, so the test has to wait for the
    // failure.
    ASSERT_TRUE(runEventsUntil([&] { return session->failed(); }));
    EXPECT_FALSE(session->job());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(session->renderer(), nullptr);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(session->file());
    // Comparing the whole list also shows that the cancelled draw adds no line of its own.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Veltrane export: job " + *jobId +
                                                    " stopped: it did not finish in time"});

    // A job that finished before its time-out is left alone by it.
    timeoutLatch.reset();
    // With the latch reset above, the new job's time-out waits again; a latch still complete would
    // end it at once.
    canvas->holdAt = -1;
    session->start(tinyState(), ExportFormat::png, 1);
    EXPECT_FALSE(session->failed());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(session->file());
    timeoutLatch.complete();
    // That nothing happens cannot be waited for, so the event loop simply gets 50 ms in which a
    // late time-out could act.
    runEventsFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(session->failed());
    EXPECT_TRUE(fs::exists(*session->file()));
}

TEST_F(ExportSessionTest, APreviewFailureFailsTheJobWithALineSayingWhy) {
    LogCapture log;
    // A still has a single draw, number 0, so holding it keeps the job alive until the preview
    // fails.
    canvas->holdAt = 0;
    session->start(tinyState(), ExportFormat::png, 1);
    ASSERT_TRUE(holding());
    const fs::path staged = *session->staging();
    const std::optional<std::string> jobId = session->job();
    ASSERT_TRUE(jobId);
    // No events run before the next two checks: the session must react within the renderer's own
    // failure signal.
    previews[0]->fail();
    EXPECT_TRUE(session->failed());
    EXPECT_FALSE(session->job());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(session->file());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Veltrane export: job " + *jobId +
                                                    " stopped: its preview renderer failed"});
}

TEST_F(ExportSessionTest, FailuresAreLoggedOnceAndLeaveNothing) {
    const struct {
        const char *name;
        std::optional<std::string> canvasRefusal;
        std::int64_t faultAt;
        std::string line;
    } rows[] = {
        {"the scene cannot be drawn", "This scene is not installed.", -1,
         "Veltrane export: This scene is not installed."},
        {"the encoder fails at frame 40: its own error, not the stopped sentence", std::nullopt, 40,
         "Veltrane export: " + mediaErrorText(AVERROR(ENOSPC))},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so each row's list holds only its own line.
        LogCapture log;
        // Both switches are set on every row; otherwise the refusal of the first would still stop
        // the second before its encoder ran.
        canvas->refuse = row.canvasRefusal;
        faultAt = row.faultAt;
        session->start(tinyState(), ExportFormat::mp4, 1);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(session->failed());
        EXPECT_EQ(log.lines(), std::vector<std::string>{row.line});
        EXPECT_TRUE(fs::is_empty(ExportSession::stagingDirectory())) << "the staged file is gone";
        EXPECT_FALSE(session->file());
        EXPECT_FALSE(session->player());
    }
}

TEST_F(ExportSessionTest, ARefusedStagingFolderFailsTheJob) {
    LogCapture log;
    TemporaryFolder elsewhere;
    // The link is in place before the job starts, so the session meets it when it prepares the
    // folder.
    fs::create_directory_symlink(elsewhere.path(), ExportSession::stagingDirectory());
    session->start(tinyState(), ExportFormat::png, 1);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(session->failed());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Veltrane export: " + folderRefused});
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing written through the link";
    // The folder is checked before a canvas is made, so a refused job costs no drawing resources.
    EXPECT_EQ(canvas->made, 0);
}

TEST_F(ExportSessionTest, ResetKeepsAFileThatIsSharedOrAwaitsASave) {
    // Only a share or a pending save of this very file keeps it through a reset; a pending save of
    // another file does not.
    const struct {
        const char *name;
        bool shared;
        bool savingThisFile, savingAnother;
        bool kept;
    } rows[] = {
        {"nothing else holds it", false, false, false, false},
        {"a sharing picker was shown for it", true, false, false, true},
        {"an open save panel will copy it", false, true, false, true},
        {"the open save panel is for another file", false, false, true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The panel for the first file is left unanswered, so it is still open when the second
        // export is started, finished and reset.
        if (row.savingAnother) { // a panel opened for an earlier export stays open
            session->start(tinyState(), ExportFormat::png, 1);
            ASSERT_TRUE(settle());
            session->save(ExportFormat::png);
        }
        session->start(tinyState(), ExportFormat::png, 1);
        ASSERT_TRUE(settle());
        ASSERT_TRUE(session->file());
        const fs::path file = *session->file();
        if (row.shared)
            session->share(nullptr);
        if (row.savingThisFile)
            session->save(ExportFormat::png);
        // Set so that the reset has something to clear; the check below would otherwise pass
        // without it.
        session->setActionFailed(true);
        session->reset();
        EXPECT_EQ(fs::exists(file), row.kept);
        EXPECT_EQ(fs::exists(file.parent_path()), row.kept) << "the job's folder goes with its file";
        EXPECT_FALSE(session->file());
        EXPECT_FALSE(session->actionFailed());
        EXPECT_EQ(session->progress(), 0);
        // Forgotten: once the panel has closed, a second reset has nothing to remove.
        while (!panels->open.empty())
            panels->open.front()->answer(std::nullopt);
        // Each answer, even a cancel, takes its panel off the open list and ends the pending save.
        EXPECT_FALSE(session->pendingSave());
        // The session no longer knows the file, so a kept one must survive this reset even though
        // no panel holds it now.
        session->reset();
        EXPECT_EQ(fs::exists(file), row.kept);
        fs::remove(file);
    }
}

TEST_F(ExportSessionTest, ObserversHearOnlyRealChanges) {
    QSignalSpy progress(session.get(), &ExportSession::progressChanged), failed(session.get(), &ExportSession::failedChanged),
        file(session.get(), &ExportSession::fileChanged), player(session.get(), &ExportSession::playerChanged),
        actionFailed(session.get(), &ExportSession::actionFailedChanged),
        renderer(session.get(), &ExportSession::rendererChanged);
    // Nothing has run yet, so the values a reset assigns are the ones already there and their
    // signals stay silent. Only the renderer is announced without a comparison.
    session->reset();
    session->setActionFailed(false);
    EXPECT_EQ(progress.count() + failed.count() + file.count() + player.count() + actionFailed.count(), 0)
        << "a reset at rest changes nothing";
    EXPECT_EQ(renderer.count(), 1) << "the renderer is announced on every assignment";

    session->start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(file.count(), 1);
    EXPECT_EQ(player.count(), 1);
    // A job that succeeds never touches this flag's value, so its observers hear nothing from
    // start to end.
    EXPECT_EQ(failed.count(), 0);
    session->setActionFailed(true);
    // The second call sets the same value and must not be announced again.
    session->setActionFailed(true);
    EXPECT_EQ(actionFailed.count(), 1);
    // Tracks the player past the reset, which takes it out of the session but must not delete it
    // while observers of playerChanged may still be using it.
    QPointer<MoviePlayer> oldPlayer = session->player();
    session->reset();
    EXPECT_EQ(file.count(), 2);
    EXPECT_EQ(player.count(), 2);
    EXPECT_EQ(actionFailed.count(), 2);
    EXPECT_EQ(progress.count(), 48 + 1 + 1) << "48 steps, 1 at the end, 0 at the reset";
    EXPECT_FALSE(oldPlayer.isNull()) << "the old player goes later, not inside the reset";
    EXPECT_TRUE(runEventsUntil([&] {
        // Deferred deletions are sent by type here, because plain event processing outside a
        // running exec() does not carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return oldPlayer.isNull();
    }));
}

TEST(ExportSessionLifetime, ADestroyedSessionEndsItsJob) {
    TemporaryHome home;
    auto canvas = std::make_shared<CanvasLog>();
    // The job is in the middle of its movie with a draw waiting when the session is destroyed.
    canvas->holdAt = 3;
    ExportSession::Services services;
    services.canvas = FakeCanvas::factory(canvas);
    services.preview = [] { return new FakeRenderer; };
    auto session = std::make_unique<ExportSession>(services);
    session->start(tinyState(), ExportFormat::mp4, 1);
    ASSERT_TRUE(runEventsUntil([&] { return canvas->holding; }));
    const fs::path staged = *session->staging();
    // This is unique_ptr's reset, which destroys the session, not ExportSession::reset. The staged
    // file must be gone when the destructor returns.
    session.reset();
    EXPECT_FALSE(fs::exists(staged));
    // The held coroutine unwinds in later turns of the event loop, after the session is gone, and
    // must still release its canvas. The log is shared, so the canvas can count itself out at any
    // time.
    EXPECT_TRUE(runEventsUntil([&] { return canvas->alive == 0; }));
}
