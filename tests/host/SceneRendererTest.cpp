// The scene renderer on the default device (lavapipe in CI), headless, with the colour scene: a frame's
// colour says which state (red, green from the seed) and which scene time (blue = time × 100 mod 256) it
// was drawn with. The clock is a fake one; the GPU finishes frames on its own, but their news reaches the
// renderer only when the test hands it over, so the frames in flight are the test's to complete.

#include "Veltrane/host/SceneRenderer.hpp"

#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneLoader.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/log/Log.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "tests/host/ColourSceneFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>

using namespace veltrane;
using namespace veltrane::testing;

namespace {

QRgb colour(std::uint32_t seed, double time) { return colourOf(seed, time); }

// News from the GPU threads, held until the test hands it to the renderer.
class HeldNews {
public:
    void hold(std::function<void()> news) {
        std::lock_guard lock(mutex_);
        news_.push_back(std::move(news));
    }
    // Waits for the oldest news to arrive, then hands it over, and runs what the renderer posted to itself
    // unless told not to. False when none came.
    bool deliverNext(bool settleAfter = true) {
        if (!runEventsUntil([&] { return waiting() > 0; }, std::chrono::seconds(30)))
            return false;
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            next = std::move(news_.front());
            news_.pop_front();
        }
        next();
        if (settleAfter)
            settle();
        return true;
    }
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return news_.size();
    }

    // Runs the queued calls the renderer posted to itself.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> news_;
};

class SceneRendererTest : public ColourSceneTest {
protected:
    // A renderer on the fake clock and the held news, shown in a seen host unless told otherwise.
    std::unique_ptr<SceneRenderer> makeRenderer(bool seen = true) {
        SceneRenderer::Environment environment;
        environment.uptime = [this] { return now; };
        environment.fromGPU = [this](std::function<void()> news) { held.hold(std::move(news)); };
        environment.makeScene = [this](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
            ++scenesMade;
            return std::make_unique<MetalScene>(state, plugin, loader, gpu);
        };
        environment.nextDrawable = [this](gpu::ImageLayer &layer) -> std::shared_ptr<gpu::Drawable> {
            if (refuseDrawables > 0) {
                --refuseDrawables;
                return nullptr;
            }
            return layer.nextDrawable();
        };
        auto renderer = std::make_unique<SceneRenderer>(std::nullopt, environment);
        if (seen)
            renderer->setPresence({QSizeF(64, 48), true, true});
        return renderer;
    }

    // The fake clock and the held news, with the process's processor seconds read from `processor`.
    SceneRenderer::Environment environmentWith(std::function<double()> processor) {
        SceneRenderer::Environment environment;
        environment.uptime = [this] { return now; };
        environment.fromGPU = [this](std::function<void()> news) { held.hold(std::move(news)); };
        environment.makeScene = [this](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
            return std::make_unique<MetalScene>(state, plugin, loader, gpu);
        };
        environment.processorSeconds = std::move(processor);
        return environment;
    }

    // Gives the first state and hands its first frame over.
    void startWith(SceneRenderer &renderer, const SceneState &state) {
        renderer.update(state);
        HeldNews::settle();
        ASSERT_TRUE(renderer.isReadying());
        ASSERT_TRUE(held.deliverNext());
        ASSERT_TRUE(renderer.hasFrame());
    }

    // Hands over frames until `done` holds; false when the renderer stops making frames first.
    bool deliverUntil(const std::function<bool()> &done) {
        while (!done()) {
            if (!held.deliverNext())
                return false;
        }
        return true;
    }

    QRgb shown(const SceneRenderer &renderer, QPoint at = {0, 0}) const {
        return renderer.picture().isNull() ? 0 : renderer.picture().pixel(at);
    }

    double now = 100;
    HeldNews held;
    int scenesMade = 0;
    int refuseDrawables = 0;
};

} // namespace

TEST_F(SceneRendererTest, TheSameStateTwiceDrawsOnceAndAStillFirstFrameIsAtSevenTenths) {
    auto renderer = makeRenderer();
    int frames = 0;
    renderer->onFrame = [&] { ++frames; };
    renderer->update(colourState());
    renderer->update(colourState());
    startWith(*renderer, colourState());
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(shown(*renderer), colour(40 + 256 * 90, 0.7)) << "the offscreen first frame";

    // The first frame was offscreen: the state still goes into a drawable once.
    EXPECT_EQ(renderer->framesInFlight(), 1);
    renderer->update(colourState());
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 1) << "an equal state draws nothing";
    ASSERT_TRUE(held.deliverNext());
    EXPECT_EQ(renderer->framesInFlight(), 0);
    EXPECT_FALSE(renderer->needsFrame());
    HeldNews::settle();
    EXPECT_EQ(held.waiting() + renderer->framesInFlight(), 0u) << "nothing more is drawn for a still state";
    EXPECT_EQ(frames, 1);
}

TEST_F(SceneRendererTest, TheClockRunsOnlyWhileTheStateAnimates) {
    auto renderer = makeRenderer();
    startWith(*renderer, colourState(1, MotionPolicy::animate));
    EXPECT_EQ(shown(*renderer), colour(1, 0.7));
    EXPECT_TRUE(renderer->isAnimating());

    // Two seconds of animation, then a still state: the scene sees 2.7 s.
    now += 2;
    renderer->update(colourState(2));
    EXPECT_FALSE(renderer->isAnimating());
    ASSERT_TRUE(deliverUntil([&] { return shown(*renderer) == colour(2, 2.7); }));

    // Time standing still does not move the clock; animating again continues from 2.7.
    now += 50;
    renderer->update(colourState(3));
    ASSERT_TRUE(deliverUntil([&] { return shown(*renderer) == colour(3, 2.7); }));
    renderer->update(colourState(4, MotionPolicy::animate));
    now += 0.5;
    renderer->update(colourState(5, MotionPolicy::still));
    ASSERT_TRUE(deliverUntil([&] { return shown(*renderer) == colour(5, 3.2); }));
}

TEST(FramePixels, FirstFrameTruncatesAndTheDrawableRounds) {
    struct Row {
        const char *name;
        double width, height, scale;
        PixelSize first, drawable;
    };
    // Worked by hand: 0.4 × 1 = 0.4 → at least 1; 1440.5 × 2 = 2881; 0.75 × 2 = 1.5 → 1 truncated, 2 rounded;
    // 1.25 × 2 = 2.5 → 2 truncated, 3 rounded (halves away from zero).
    const Row rows[] = {
        {"smaller than a pixel", 0.4, 0.4, 1, {1, 1}, {1, 1}},
        {"half a point at scale 2", 1440.5, 900, 2, {2881, 1800}, {2881, 1800}},
        {"one and a half pixels", 0.75, 0.75, 2, {1, 1}, {2, 2}},
        {"two and a half pixels", 1.25, 1.25, 2, {2, 2}, {3, 3}},
        {"empty", 0, 0, 1, {1, 1}, {1, 1}},
        {"absurdly large stays defined", 1e30, 10, 1, {1u << 20, 10}, {1u << 20, 10}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SceneState state = colourState();
        state.size = {row.width, row.height};
        state.scale = row.scale;
        EXPECT_EQ(firstFramePixels(state), row.first);
        EXPECT_EQ(drawablePixels(state), row.drawable);
    }
}

TEST_F(SceneRendererTest, ATinyStateGetsOnePixelFrames) {
    auto renderer = makeRenderer();
    SceneState tiny = colourState();
    tiny.size = {0.4, 0.4};
    startWith(*renderer, tiny);
    EXPECT_EQ(renderer->picture().size(), QSize(1, 1));
    ASSERT_TRUE(held.deliverNext());
    EXPECT_EQ(renderer->picture().size(), QSize(1, 1));
    EXPECT_EQ(renderer->lastError(), std::nullopt);
}

TEST_F(SceneRendererTest, TwoFramesInFlightMakeAStillStateWait) {
    auto renderer = makeRenderer();
    startWith(*renderer, colourState(1));
    renderer->update(colourState(2));
    HeldNews::settle();
    ASSERT_EQ(renderer->framesInFlight(), 2);
    renderer->update(colourState(3));
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 2) << "the third state waits";
    EXPECT_TRUE(renderer->needsFrame());

    ASSERT_TRUE(held.deliverNext());
    EXPECT_EQ(renderer->framesInFlight(), 2) << "drawn as soon as one frame completed";
    EXPECT_FALSE(renderer->needsFrame());
    ASSERT_TRUE(deliverUntil([&] { return renderer->framesInFlight() == 0; }));
    EXPECT_EQ(shown(*renderer), colour(3, 0.7));
}

TEST_F(SceneRendererTest, ClosedWhileReadyingItIgnoresTheFirstFrame) {
    auto renderer = makeRenderer();
    bool framed = false, failed = false;
    renderer->onFrame = [&] { framed = true; };
    renderer->onFailure = [&] { failed = true; };
    renderer->update(colourState());
    HeldNews::settle();
    ASSERT_TRUE(renderer->isReadying());
    renderer->close();
    renderer->close();
    ASSERT_TRUE(held.deliverNext());
    EXPECT_FALSE(framed);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(renderer->hasFrame());
    EXPECT_TRUE(renderer->picture().isNull());
    renderer->update(colourState(9));
    HeldNews::settle();
    EXPECT_EQ(held.waiting(), 0u) << "a closed renderer draws nothing";
}

TEST_F(SceneRendererTest, AFailureClosesTheRendererBeforeTellingItsOwner) {
    struct Row {
        const char *name;
        const char *parameter;
        bool inFirstFrame;
        std::string error;
    };
    const Row rows[] = {
        {"the scene cannot start", "failPrepare", true, "The colour scene cannot start."},
        {"the scene refuses a state", "failApply", false, "The colour scene refused this state."},
        {"the GPU fails the first frame", "endPass", true, "The graphics device failed to draw the first frame."},
        {"the GPU fails a frame", "endPass", false, "The graphics device failed to draw the frame."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        QPointer<SceneRenderer> renderer = makeRenderer().release();
        bool closedWhenTold = false;
        std::optional<std::string> errorWhenTold;
        renderer->onFailure = [&] {
            closedWhenTold = renderer->isClosed();
            errorWhenTold = renderer->lastError();
            renderer->deleteLater(); // the owner lets go of it from inside the callback
        };
        SceneState failing = colourState(7);
        failing.parameters[row.parameter] = 1;
        if (!row.inFirstFrame)
            startWith(*renderer, colourState());
        renderer->update(failing);
        runEventsUntil(
            [&] {
                if (!errorWhenTold && held.waiting() > 0)
                    held.deliverNext();
                return errorWhenTold.has_value();
            },
            std::chrono::seconds(30));
        ASSERT_EQ(errorWhenTold, row.error);
        EXPECT_TRUE(closedWhenTold);
        EXPECT_TRUE(log.contains("Veltrane renderer: " + row.error));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(renderer.isNull());
        while (held.waiting() > 0)
            held.deliverNext(); // late news for a renderer that is gone
    }
}

TEST_F(SceneRendererTest, AThemeChangePreparesANewSceneWithTheState) {
    auto renderer = makeRenderer();
    startWith(*renderer, colourState(1));
    ASSERT_TRUE(held.deliverNext());
    EXPECT_EQ(scenesMade, 1) << "the first frame's scene draws on";

    // The twin scene refuses any state it is sent through "apply": it must get this one through "prepare".
    SceneState twin = colourState(2);
    twin.theme = Theme{"colour-twin"};
    twin.parameters["failApply"] = 1;
    renderer->update(twin);
    ASSERT_TRUE(deliverUntil([&] { return renderer->framesInFlight() == 0 && !renderer->needsFrame(); }));
    EXPECT_EQ(scenesMade, 2);
    EXPECT_EQ(renderer->lastError(), std::nullopt);
    EXPECT_EQ(shown(*renderer), colour(2, 0.7));
}

TEST_F(SceneRendererTest, ASuspendedFirstStateStillMakesItsFirstFrame) {
    auto renderer = makeRenderer();
    int frames = 0;
    renderer->onFrame = [&] { ++frames; };
    startWith(*renderer, colourState(1, MotionPolicy::suspended));
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(shown(*renderer), colour(1, 0.7));
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 0) << "nothing more while suspended";
    EXPECT_FALSE(renderer->isAnimating());
}

TEST_F(SceneRendererTest, AnUnseenHostSkipsFramesAndKeepsTheNeedForOne) {
    auto renderer = makeRenderer(false);
    startWith(*renderer, colourState(1)); // the first frame needs no window
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 0);
    EXPECT_TRUE(renderer->needsFrame());

    renderer->setPresence({QSizeF(64, 48), true, false}); // in a window that is covered
    renderer->update(colourState(2));
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 0);
    renderer->setPresence({QSizeF(0, 48), true, true}); // empty bounds
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 0);

    renderer->setPresence({QSizeF(64, 48), true, true});
    HeldNews::settle();
    EXPECT_EQ(renderer->framesInFlight(), 1) << "drawn once seen";
    ASSERT_TRUE(held.deliverNext());
    EXPECT_EQ(shown(*renderer), colour(2, 0.7));
}

TEST_F(SceneRendererTest, AStillStateThatFoundNoDrawableIsDrawnWithoutANewState) {
    auto renderer = makeRenderer();
    refuseDrawables = 1;
    startWith(*renderer, colourState(1));
    HeldNews::settle();
    EXPECT_EQ(refuseDrawables, 0) << "the draw after the first frame found no drawable";
    EXPECT_EQ(renderer->lastError(), std::nullopt) << "not a failure";
    EXPECT_TRUE(runEventsUntil([&] { return renderer->framesInFlight() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(held.deliverNext());
    EXPECT_FALSE(renderer->needsFrame());
}

TEST(FrameDeadlines, StayOnTheirGridWhateverTheTimerDoes) {
    constexpr double tick = 1.0 / 24;
    struct Row {
        const char *name;
        double previous, now, expected;
    };
    // Worked by hand on the 1/24 s grid; `previous` is the deadline that just passed.
    const Row rows[] = {
        {"on time", tick, tick + 0.0001, 2 * tick},
        {"a millisecond late", tick, tick + 0.001, 2 * tick},
        {"two ticks missed", tick, 0.1, 3 * tick},
        {"clock went back", 10, 5, 5 + tick},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(nextFrameDeadline(row.previous, row.now), row.expected, 1e-12);
    }

    // A timer that waits whole milliseconds (42 for 41.67) and fires half a millisecond late every time: the
    // 240th tick still comes 10 s after the start, give or take one late firing.
    double deadline = tick, clock = 0;
    for (int ticks = 0; ticks < 240; ++ticks) {
        clock += millisecondsUntil(deadline, clock) / 1000.0 + 0.0005;
        if (ticks < 239)
            deadline = nextFrameDeadline(deadline, clock);
    }
    EXPECT_NEAR(deadline, 10.0, 1e-9);
    EXPECT_NEAR(clock, 10.0, 0.0016);

    EXPECT_EQ(millisecondsUntil(tick, 0), 42);
    EXPECT_EQ(millisecondsUntil(1.0, 1.0), 0);
    EXPECT_EQ(millisecondsUntil(1.0, 2.0), 0) << "a deadline passed";
}

// A scene whose frames cost `perFrame` processor seconds each plus `perSecond` for every second they
// span (work that follows the clock: slow layers on a timetable, creatures travelling further between
// frames further apart), paced for `seconds` after a first span of `first` processor seconds.
struct PacedRun {
    int ticks = 0;
    double overloaded = 0; // seconds spent above one core after the first two
    int changes = 0;
};
PacedRun pace(double perFrame, double perSecond, double seconds, double first = 0) {
    FramePacing pacing;
    PacedRun run;
    double clock = 0;
    if (first > 0) {
        pacing.record(first, frameInterval);
        clock = frameInterval;
    }
    while (clock < seconds) {
        const int ticks = pacing.ticks();
        const double span = ticks * frameInterval;
        const double load = (perFrame + perSecond * span) / span;
        pacing.record(load * span, span);
        clock += span;
        if (load > 1 && clock > 2)
            run.overloaded += span;
        run.changes += pacing.ticks() != ticks;
    }
    run.ticks = pacing.ticks();
    return run;
}

TEST(FramePacing, HoldsTheFastestRateOneCoreSustains) {
    const double tick = frameInterval;
    const struct {
        const char *why;
        double perFrame, perSecond, first;
        int ticks;
    } cases[] = {
        {"frames cheaper than a tick", 0.01, 0, 0, 1},
        {"frames of 2.4 ticks", 0.1, 0, 0, 3},
        {"one tick's cost exactly", tick, 0, 0, 1},
        {"frames of 2.4 ticks after a costly first one", 0.1, 0, 2.0, 3},
        // The rate a costly start dropped to would hold this scene at 12 frames a second (80 ms a frame
        // there, 0.96 of a core if frames kept that cost), though every tick costs only 0.5 of a core.
        {"work that follows the clock returns to every tick after a costly start", 0.001, 0.48, 0.3, 1},
        {"0.6 of a core by the clock and 25 ms a frame: every tick would take 1.2 cores", 0.025, 0.6, 0, 2},
        {"0.3 of a core by the clock and 30 ms a frame: 1.02 cores at every tick", 0.03, 0.3, 0, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const PacedRun run = pace(c.perFrame, c.perSecond, 120, c.first);
        EXPECT_EQ(run.ticks, c.ticks);
        // Trials of a faster rate that fails wait longer each time, and each lasts until the half-second
        // average passes one core (about 1.5 s when the faster rate takes barely more than a core): over
        // two minutes, under ten seconds a little above one core, and no more changes than the way down
        // plus trials after 0.5, 1, 2, … 64 s and their returns.
        EXPECT_LT(run.overloaded, 10.0);
        EXPECT_LE(run.changes, 18);
    }
}

TEST(FramePacing, ASpellOfCostlyFramesDoesNotLowerARateOneCoreSustains) {
    // Frames that cost 0.88 of a core at every tick, but every two seconds a spell of costlier ones (the
    // bands of a slow layer that hold more): 1.15 cores for a quarter of a second, or 1.4 for a tenth. On
    // average one core sustains every tick, and the rate must hold; a spell of a second above one core
    // must still lower it.
    const struct {
        const char *why;
        double spellSeconds, spellLoad;
        bool holds;
    } cases[] = {
        {"a quarter of a second at 1.15 cores", 0.25, 1.15, true},
        {"a tenth of a second at 1.4 cores", 0.1, 1.4, true},
        {"a second at 1.15 cores", 1.0, 1.15, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        FramePacing pacing;
        int lowered = 0;
        for (double clock = 0; clock < 30;) {
            const int ticks = pacing.ticks();
            const double span = ticks * frameInterval;
            const bool spell = std::fmod(clock, 2.0) >= 2.0 - c.spellSeconds;
            pacing.record((spell ? c.spellLoad : 0.88) * span, span);
            clock += span;
            lowered += ticks == 1 && pacing.ticks() > 1;
        }
        EXPECT_EQ(lowered == 0, c.holds) << lowered << " drops";
    }
}

TEST(FramePacing, ATrialThatFailsWaitsLongerEachTime) {
    // 0.6 of a core by the clock and 25 ms a frame: every tick costs 1.2 cores, every other tick 0.9.
    FramePacing pacing;
    std::vector<double> trials; // clock times at which the rate rose to every tick
    double clock = 0;
    while (clock < 200) {
        const double span = pacing.ticks() * frameInterval;
        const bool wasFull = pacing.ticks() == 1;
        pacing.record(0.025 + 0.6 * span, span);
        clock += span;
        if (!wasFull && pacing.ticks() == 1)
            trials.push_back(clock);
    }
    // Waits of about 1, 2, 4, 8, 16, 32 and 64 s, then 64 s again.
    ASSERT_GE(trials.size(), 6u);
    for (std::size_t i = 1; i < trials.size(); ++i) {
        const double wait = trials[i] - trials[i - 1];
        EXPECT_GT(wait, std::min(FramePacing::shortestWait * double(1 << i), FramePacing::longestWait)) << "trial " << i;
        EXPECT_LT(wait, FramePacing::longestWait + 2) << "trial " << i;
    }
}

TEST(FramePacing, ACostlyMomentLowersTheRateOnlyBriefly) {
    // A scene whose work mostly follows the clock, as the Beach's on the larger screen: 19.4 ms a frame plus
    // 0.315 of a core, 0.78 of a core at every tick and 0.47 at every third, so every tick fits though a
    // slower rate's cost, taken per frame, says it may not. Something costly happens once; the rate may
    // drop, but is back at every tick within a second of its end (it used to take two seconds or more).
    const struct {
        const char *why;
        double at, seconds, processor; // when, for how long and how many extra processor seconds
    } cases[] = {
        {"a costly first frame", 0, frameInterval, 0.3},
        {"one frame of a new state costing 0.1 s amid steady ones", 5, frameInterval, 0.1},
        {"start-up work on other threads, 4.5 cores for 0.2 s", 0, 0.2, 0.9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        FramePacing pacing;
        double clock = 0, back = 0; // when the rate last came back to every tick
        while (clock < 20) {
            const int ticks = pacing.ticks();
            const double span = ticks * frameInterval;
            const double overlap = std::max(0.0, std::min(clock + span, c.at + c.seconds) - std::max(clock, c.at));
            pacing.record(0.0194 + 0.315 * span + c.processor * overlap / c.seconds, span);
            clock += span;
            if (ticks > 1 && pacing.ticks() == 1)
                back = clock;
        }
        EXPECT_EQ(pacing.ticks(), 1);
        EXPECT_LT(back - (c.at + c.seconds), 1.0);
        EXPECT_FALSE(pacing.fasterRateFailed()) << "no news: every tick fits";
    }
}

TEST(FrameSlots, AFrameLongerThanTheIntervalDelaysTheNextInsteadOfCostingIt) {
    const double tick = frameInterval;
    // Frames started in the first second of ticks (0 … 23 × 1/24 s), each frame lasting the row's durations
    // in turn. Worked by hand: frames of 43 ms start 1.33 ms later each time, frames 0 to 15 in slots 0 to
    // 15, then the one for slot 16 would start 21.3 ms into it (past half the slot) and waits for slot 17;
    // frames of 100 ms start at 0, 100 (16.7 ms into slot 2), 208.3 (slot 5: 33.3 ms into slot 4 is too
    // late), 308.3, … two every five slots.
    const struct {
        const char *why;
        std::vector<double> durations;
        int frames;
    } cases[] = {
        {"frames shorter than the interval start on their ticks", {0.020}, 24},
        {"one frame of 43 ms among short ones costs no slot", {0.020, 0.020, 0.043, 0.020}, 24},
        {"frames of 43 ms: 23, not every other tick", {0.043}, 23},
        {"frames of 100 ms: one at a time", {0.100}, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        FrameSlots timer;
        std::optional<double> done; // when the frame in flight completes
        std::vector<int> inSlot(24);
        int frames = 0;
        const auto start = [&](double now) {
            ASSERT_FALSE(done) << "two frames in flight at " << now;
            done = now + c.durations[std::size_t(frames) % c.durations.size()];
            ++frames;
            ++inSlot[std::size_t(now / tick + 1e-9)];
        };
        for (int k = 0; k <= 24; ++k) { // the 25th tick ends the second
            const double now = k * tick;
            while (done && *done < now) {
                const double at = *done;
                done.reset();
                if (timer.completed(at))
                    start(at);
            }
            if (k < 24 && timer.tick(now, done.has_value()))
                start(now);
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_LE(*std::max_element(inSlot.begin(), inSlot.end()), 1) << "one frame a slot at most";
    }
}

TEST_F(SceneRendererTest, OnTheProcessorCostlyFramesWaitForTheLastAndTheRateDropsToOneCore) {
    if (!gpu->device()->runsOnCPU())
        GTEST_SKIP() << "the device draws on its own processor";
    LogCapture log;
    double processor = 0;
    auto environment = environmentWith([&processor] { return processor; });
    SceneRenderer renderer(std::nullopt, environment);
    renderer.setPresence({QSizeF(64, 48), true, true});
    startWith(renderer, colourState(1, MotionPolicy::animate));
    ASSERT_TRUE(held.deliverNext()) << "the frame asked for by the first one";

    // Every frame the timer draws costs the process a tenth of a second: 2.4 cores at every tick, 1.2 at
    // every other, 0.8 at every third; the clock moves on by the ticks between frames. Every other tick
    // is tried after 0.5, 1 and 2 s at every third and fails; the failure after 2 s is news.
    for (int frame = 0; frame < 48; ++frame) {
        ASSERT_TRUE(runEventsUntil([&] { return held.waiting() > 0; }, std::chrono::seconds(30)));
        // While that frame is on the GPU, ticks pass without another.
        runEventsFor(std::chrono::milliseconds(150));
        EXPECT_EQ(renderer.framesInFlight(), 1);
        processor += 0.1;
        now += renderer.ticksPerFrame() * frameInterval;
        ASSERT_TRUE(held.deliverNext());
    }
    EXPECT_EQ(renderer.ticksPerFrame(), 3);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Veltrane renderer: the graphics device draws on the processor; frames held at 8.0 a second, "
                         "what one core sustains"),
              1)
        << "said once";
    renderer.close();
}

TEST_F(SceneRendererTest, OnTheProcessorAFrameThatMissedItsTickStartsWhenTheLastCompletesEarlyInTheSlot) {
    if (!gpu->device()->runsOnCPU())
        GTEST_SKIP() << "the device draws on its own processor";
    const struct {
        const char *why;
        double late; // seconds into the missed tick's slot at which the frame in flight completes
        int inFlight;
    } cases[] = {
        {"5 ms into the slot: started at once", 0.005, 1},
        {"30 ms into the slot, past its half: left to the next tick", 0.030, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        SceneRenderer renderer(std::nullopt, environmentWith([] { return 0.0; }));
        renderer.setPresence({QSizeF(64, 48), true, true});
        startWith(renderer, colourState(1, MotionPolicy::animate));
        ASSERT_TRUE(held.deliverNext()) << "the frame asked for by the first one";
        // A frame of the timer on the GPU; ticks pass (the fake clock stands still) and miss it.
        ASSERT_TRUE(runEventsUntil([&] { return held.waiting() > 0; }, std::chrono::seconds(30)));
        runEventsFor(std::chrono::milliseconds(100));
        ASSERT_EQ(renderer.framesInFlight(), 1);
        now += c.late;
        // Checked before any event runs, so no tick of the timer can have started a frame.
        ASSERT_TRUE(held.deliverNext(false));
        EXPECT_EQ(renderer.framesInFlight(), c.inFlight);
        const int inFlight = renderer.framesInFlight();
        renderer.close();
        for (int frame = 0; frame < inFlight; ++frame)
            ASSERT_TRUE(held.deliverNext()) << "news of a frame drawn before the close";
    }
}
