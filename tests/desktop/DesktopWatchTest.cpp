// The desktop polling on a clock the test moves: when reads and coverage samples happen, when a new
// layout is adopted, how the cadence backs off and speeds up after input, and when coverage changes.
// Expected times are worked out by hand from the cadence: a read every 4 s, a confirming read 0.16 s after
// a changed layout, 0.3 s reads for 2 s after input, failures waiting 6.8 s and then 1.7 times longer up
// to 15 s, coverage every 1 s (4 s while covered or still) and 0.25 s while a change is confirmed.

#include "Veltrane/desktop/DesktopWatch.hpp"

#include "platform/async/Cancellation.hpp"
#include "platform/async/Sleep.hpp"
#include "tests/support/TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace veltrane {
namespace {
using Kind = FinderResult::Kind;
using Times = std::vector<double>;

std::vector<IconPlacement> layout(double x) {
    IconPlacement icon;
    icon.bounds = Rect{{x - 40, 100}, {80, 90}};
    icon.center = Point{x, 130};
    icon.size = 64;
    return {icon};
}

FinderResult positions(double x) { return FinderResult::positions(layout(x)); }

Display display() {
    Display result;
    result.frame = result.global = result.work = Rect{{0, 0}, {1440, 900}};
    return result;
}

// Adaptation on, the desktop window shown, the scene still (coverage every 4 s once live, so samples stay
// out of the way of the reads unless a test animates).
DesktopWatch::Inputs watching() {
    return {.display = display(), .still = true, .adaptationWanted = true, .desktopShown = true};
}

MATCHER_P(TimesAre, expected, "") {
    if (arg.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < arg.size(); ++i)
        if (std::abs(arg[i] - expected[i]) > 1e-9)
            return false;
    return true;
}

// The watch over fake services: the reader answers the queued results in a later turn of the event loop
// (unavailable when none is queued), the coverage sample answers `coverage`.
class DesktopWatchTest : public ::testing::Test {
protected:
    DesktopWatchTest() {
        QObject::connect(&watch, &DesktopWatch::changed, [this](DesktopWatch::Change change) {
            if (change.icons)
                iconChanges.push_back({now, watch.icons()});
            if (change.adaptation)
                adaptations.push_back(watch.adaptation());
            if (change.covered)
                coverageChanges.push_back({now, watch.covered()});
        });
    }

    // Starts watching at `time`, as the application does at start: everything due at once.
    void start(DesktopWatch::Inputs inputs = watching(), double time = 100) {
        now = time;
        watch.setInputs(inputs);
        watch.checkNow();
    }
    // Moves the clock from check to check up to `until`, letting each read answer before the next.
    void runUntil(double until) {
        while (watch.nextCheck() <= until) {
            now = std::max(now, watch.nextCheck());
            watch.check();
            ASSERT_TRUE(testing::runEventsUntil([&] { return unanswered == 0; }));
        }
        now = until;
    }
    std::vector<double> readTimes() const {
        std::vector<double> times;
        for (const auto &read : reads)
            times.push_back(read.at);
        return times;
    }

    struct Read {
        double at;
        bool refresh;
    };
    double now = 0;
    std::deque<FinderResult> answers;
    std::vector<Read> reads;
    int unanswered = 0;
    std::optional<bool> coverage = false;
    std::vector<double> samples;
    FinderInputActivity input;
    bool frontmost = false;
    bool buttonHeld = false;
    std::vector<std::pair<double, std::vector<IconPlacement>>> iconChanges;
    std::vector<Adaptation> adaptations;
    std::vector<std::pair<double, bool>> coverageChanges;

    DesktopWatch watch{{
        .uptime = [this] { return now; },
        .readDesktop = [this](Display, bool refresh) -> QCoro::Task<FinderResult> {
            reads.push_back({now, refresh});
            ++unanswered;
            FinderResult result = FinderResult::of(Kind::unavailable);
            if (!answers.empty()) {
                result = answers.front();
                answers.pop_front();
            }
            auto turn = async::sleepFor(std::chrono::milliseconds(0), async::CancellationToken());
            co_await std::move(turn);
            --unanswered;
            co_return result;
        },
        .sampleCoverage = [this](const Display &) {
            samples.push_back(now);
            return coverage;
        },
        .finderInput = [this](bool watching) { return watching ? std::optional(input) : std::nullopt; },
        .leftButtonHeld = [this] { return buttonHeld; },
        .iconProgramFrontmost = [this] { return frontmost; },
    }};
};

TEST_F(DesktopWatchTest, TheFirstLayoutIsTakenAtOnceAChangeOnlyWhenTwoReadsAgree) {
    answers = {positions(100), positions(300), positions(500), positions(500), positions(500)};
    start();
    runUntil(108.4);
    // 300 and then a different 500 each wait for confirmation 0.16 s later; 500 read twice is adopted, and
    // read again 4 s later it changes nothing.
    EXPECT_THAT(readTimes(), TimesAre(Times{100, 104, 104.16, 104.32, 108.32}));
    ASSERT_EQ(iconChanges.size(), 2u);
    EXPECT_EQ(iconChanges[0], std::pair(100.0, layout(100)));
    EXPECT_DOUBLE_EQ(iconChanges[1].first, 104.32);
    EXPECT_EQ(iconChanges[1].second, layout(500));
    EXPECT_EQ(adaptations, std::vector{Adaptation::live});
}

// The user drags an icon while the icon program is frontmost.
TEST_F(DesktopWatchTest, NoReadWhileTheButtonIsHeldThenFastReadsAfterInput) {
    frontmost = true;
    answers = {positions(100)};
    start();
    runUntil(100.3); // ticks every 0.2 s watch the counters; without input nothing is read
    ASSERT_EQ(readTimes(), Times{100});

    buttonHeld = true;
    input.clicks = 1;
    runUntil(100.5); // the click asks for a read at 100.4, put off by 0.2 s while the button is down
    EXPECT_EQ(readTimes(), Times{100});

    // Released at the new place: a read at once, confirmed 0.16 s later, then every 0.3 s while settling
    // (2 s from the release), then every 4 s.
    buttonHeld = false;
    input.clicks = 2;
    answers = {positions(250), positions(250), positions(250), positions(250), positions(250), positions(250),
               positions(250), positions(250), positions(250)};
    runUntil(103);
    EXPECT_THAT(readTimes(), TimesAre(Times{100, 100.6, 100.76, 101.06, 101.36, 101.66, 101.96, 102.26,
                                                  102.56, 102.86}));
    ASSERT_EQ(iconChanges.size(), 2u);
    EXPECT_DOUBLE_EQ(iconChanges[1].first, 100.76);
    EXPECT_EQ(iconChanges[1].second, layout(250));
}

TEST_F(DesktopWatchTest, AReadEndingWhileTheButtonIsHeldIsDroppedAndItsRefreshAskedAgain) {
    answers = {positions(300)};
    start();
    watch.check();
    buttonHeld = true;
    ASSERT_TRUE(testing::runEventsUntil([&] { return unanswered == 0; }));
    EXPECT_TRUE(watch.icons().empty());
    buttonHeld = false;
    answers = {positions(300)};
    runUntil(100.25);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_DOUBLE_EQ(reads[1].at, 100.2);
    EXPECT_TRUE(reads[1].refresh) << "the dropped read's metrics refresh";
    EXPECT_EQ(watch.icons(), layout(300));
}

TEST_F(DesktopWatchTest, FailuresBackOffFromEachReadsStart) {
    answers = {positions(100)};
    start();
    runUntil(153);
    EXPECT_THAT(readTimes(), TimesAre(Times{100, 104, 110.8, 122.36, 137.36, 152.36}));
    // The adopted layout stays through the failures.
    EXPECT_EQ(watch.adaptation(), Adaptation::live);
    EXPECT_EQ(watch.icons(), layout(100));
}

TEST_F(DesktopWatchTest, ConsentAnswersStopReadsUntilAskedAgain) {
    struct Row {
        Kind answer;
        Times reads; // up to 121 s, then one asked for at 130
        std::vector<Adaptation> adaptations;
    } rows[] = {
        {Kind::needsConsent, {100, 104, 130},
         {Adaptation::checking, Adaptation::live, Adaptation::needsConsent, Adaptation::checking,
          Adaptation::needsConsent}},
        {Kind::denied, {100, 104, 130}, {Adaptation::checking, Adaptation::live, Adaptation::denied}},
        // Unsupported keeps reading every 4 s: the metrics refresh notices when arranging is turned off.
        {Kind::unsupported, {100, 104, 108, 112, 116, 120, 130},
         {Adaptation::checking, Adaptation::live, Adaptation::unsupported}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(int(row.answer));
        watch.resetLayout();
        watch.setAdaptation(Adaptation::needsConsent); // adaptation turned on
        reads.clear();
        adaptations.clear();
        answers = {positions(100)};
        answers.insert(answers.end(), 6, FinderResult::of(row.answer));
        start();
        runUntil(121);
        EXPECT_TRUE(watch.icons().empty());
        now = 130;
        watch.readIconsNow();
        runUntil(130);
        EXPECT_THAT(readTimes(), TimesAre(row.reads));
        EXPECT_EQ(adaptations, row.adaptations);
        answers.clear();
        watch.stop();
        ASSERT_TRUE(testing::runEventsUntil([&] { return unanswered == 0; }));
    }
}

TEST_F(DesktopWatchTest, CoverageChangesOnlyOnTheSecondAgreeingSample) {
    DesktopWatch::Inputs animating = watching();
    animating.still = false;
    answers = {positions(100), positions(100)};
    start(animating);
    runUntil(100.5);
    coverage = true;
    runUntil(101.1);
    ASSERT_TRUE(coverageChanges.empty()) << "one sample";
    runUntil(101.3);
    EXPECT_EQ(coverageChanges, (std::vector{std::pair(101.25, true)}));
    // One disagreeing sample that the next does not confirm changes nothing.
    coverage = false;
    runUntil(105.3);
    coverage = true;
    runUntil(105.6);
    // No answer from the window list is no sample: the count starts again.
    coverage = false;
    runUntil(109.6);
    coverage = std::nullopt; // between two uncovered samples
    runUntil(109.8);
    coverage = false;
    runUntil(113.8);
    EXPECT_EQ(coverageChanges.size(), 1u);
    // Two uncovered samples in a row: uncovered, and the icons are read at once.
    runUntil(114.1);
    EXPECT_EQ(coverageChanges.back(), std::pair(114.0, false));
    // Covered, the icons cannot be seen: no reads between 101.25 and 114.
    EXPECT_THAT(readTimes(), TimesAre(Times{100, 114}));
    EXPECT_THAT(samples, TimesAre(Times{100, 101, 101.25, 105.25, 105.5, 109.5, 109.75, 113.75, 114}));
}

TEST_F(DesktopWatchTest, NothingRunsWhenNothingIsDue) {
    DesktopWatch::Inputs off = watching();
    off.adaptationWanted = false;
    DesktopWatch::Inputs noDisplay = watching();
    noDisplay.display.reset();
    DesktopWatch::Inputs inactive = watching();
    inactive.inactive = true;
    struct Row {
        const char *name;
        DesktopWatch::Inputs inputs;
    } rows[] = {
        {"adaptation off, the scene still", off},
        {"no display", noDisplay},
        {"inactive", inactive},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        start(row.inputs);
        EXPECT_TRUE(std::isinf(watch.nextCheck()));
        watch.check(); // a tick already queued does nothing either
        EXPECT_TRUE(reads.empty());
        EXPECT_TRUE(samples.empty());
    }
}

TEST_F(DesktopWatchTest, AReadThatOutlivesALayoutResetIsDropped) {
    answers = {positions(100), positions(200)};
    start();
    watch.check();
    ASSERT_EQ(unanswered, 1);
    watch.resetLayout();
    ASSERT_TRUE(testing::runEventsUntil([&] { return unanswered == 0; }));
    EXPECT_TRUE(watch.icons().empty());
    EXPECT_NE(watch.adaptation(), Adaptation::live);
    // The next read is due at once and reads the metrics again.
    runUntil(100);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_TRUE(reads[1].refresh);
    EXPECT_EQ(watch.icons(), layout(200));
}

} // namespace
} // namespace veltrane
