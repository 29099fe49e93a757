// The desktop's scene switch, its fallbacks and its rollback, over fake renderers and windows: the scenes
// are beach and forest (built in) and meadow (downloaded).

#include "Veltrane/app/SceneSwitcher.hpp"
#include "tests/support/FakeDesktop.hpp"
#include "tests/support/FakeRenderer.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace veltrane {
namespace {

using testing::FakeDesktop;
using testing::FakeRenderer;

// The one theme that the fake services report as downloaded. A failure of this theme can lead to a
// roll-back, while beach and forest, for which downloaded() returns false, are retried or dropped
// instead.
const Theme meadow{"meadow"};

// A SceneSwitcher wired to fakes. The fakes it asks for are recorded in the order they are made,
// so a test calls apply() and then plays the renderer's part by calling frame() or fail() on the
// newest one.
struct Switching {
    Switching() {
        // The lambdas hold `this` and read the members when they are called. A test can therefore
        // change display or gpuFailed after construction, and the switcher sees the new value the
        // next time it asks.
        switcher = std::make_unique<SceneSwitcher>(SceneSwitcher::Services{
            .makeRenderer = [this] { return renderers.emplace_back(new FakeRenderer).data(); },
            .makeDesktop = [this](const Display &) { return desktops.emplace_back(new FakeDesktop).data(); },
            .display = [this] { return display; },
            .usable = [] { return std::vector<Theme>{Theme::beach(), Theme::forest(), meadow}; },
            .downloaded = [](const Theme &theme) { return theme == meadow; },
            .selected = [this] { return selected; },
            .state = [](const Theme &theme) {
                SceneState state;
                state.theme = theme;
                return state;
            },
            .iconBoxes = [] { return std::vector<Rect>{}; },
            .gpuFailed = [this] { return gpuFailed; },
            .confirm = [](const Theme &) {},
            .rollBack = [this](const Theme &theme) { rolledBack.push_back(theme); },
        });
        // As the application object does: the scene that shows becomes the selected one.
        QObject::connect(switcher.get(), &SceneSwitcher::shown, [this](const Theme &theme) { selected = theme; });
    }
    // The switcher goes first, while the members its lambdas use are still alive. No event loop
    // runs in these tests, so objects handed to deleteLater() are deleted here, by sending the
    // deferred deletes by hand.
    ~Switching() {
        switcher.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Needs at least one earlier apply() that made a renderer, since back() on an empty vector is
    // undefined.
    FakeRenderer *newest() const { return renderers.back(); }

    std::optional<Display> display = Display{};
    // Changed by the shown signal, not by apply(), so it tells a scene that shows from one still
    // being prepared.
    Theme selected = Theme::beach();
    bool gpuFailed = false;
    std::vector<Theme> rolledBack;
    // QPointer does not own the object and turns null when it is deleted, so the record cannot
    // keep a fake alive or leave a dangling entry.
    std::vector<QPointer<FakeRenderer>> renderers;
    std::vector<QPointer<FakeDesktop>> desktops;
    std::unique_ptr<SceneSwitcher> switcher;
};

// Each row first applies the beach, then makes a second apply() that must be turned down. The rows
// set up one reason at a time: in the first, the forest is usable and new, so the missing display
// alone stops it.
TEST(SceneSwitcher, StartsNothingWhereNothingWouldChange) {
    const struct {
        const char *name;
        bool display;
        bool beachShows; // the beach has drawn its first frame
        Theme applied;
    } rows[] = {
        {"no display", false, false, Theme::forest()},
        {"a scene that is not usable", true, true, Theme{"desert"}},
        {"the scene being prepared", true, false, Theme::beach()},
        {"the selected scene showing, nothing pending", true, true, Theme::beach()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Switching s;
        // The beach is already the selected theme, yet this call makes a renderer because nothing
        // shows it so far. The last two rows differ just in whether that renderer has drawn.
        s.switcher->apply(Theme::beach());
        if (row.beachShows)
            s.newest()->frame();
        // Taken away after the setup, so that a renderer exists for the checks below.
        if (!row.display)
            s.display.reset();
        const std::size_t made = s.renderers.size();
        s.switcher->apply(row.applied);
        EXPECT_EQ(s.renderers.size(), made);
        EXPECT_FALSE(s.newest()->closed);
    }
}

TEST(SceneSwitcher, ACandidateTakesOverOnlyWithItsFirstFrame) {
    Switching s;
    s.switcher->apply(Theme::beach());
    FakeDesktop *window = s.desktops.back();
    EXPECT_FALSE(window->onScreen) << "the window waits for a picture";
    s.newest()->frame();
    FakeRenderer *beach = s.newest();
    EXPECT_TRUE(window->onScreen);
    s.switcher->apply(Theme::forest());
    FakeRenderer *forest = s.newest();
    EXPECT_EQ(window->stack.front(), forest) << "prepared under the live scene";
    EXPECT_EQ(s.switcher->renderer(), beach);
    forest->frame();
    EXPECT_TRUE(beach->closed);
    EXPECT_EQ(s.switcher->renderer(), forest);
    // Set through the shown signal, which shows that the switch was announced and not just carried
    // out.
    EXPECT_EQ(s.selected, Theme::forest());
    EXPECT_FALSE(s.switcher->pendingTheme());
}

TEST(SceneSwitcher, AFailureFallsBackRetriesOnceOrRollsADownloadBack) {
    const struct {
        const char *name;
        std::optional<Theme> live; // shows before `applied` is chosen
        Theme applied;
        bool appliedShows;         // `applied` draws its first frame before it fails
        int failures;              // of the newest renderer, one after another
        bool gpuFailed;
        std::optional<Theme> next; // the candidate prepared afterwards
        // windowKept says whether the desktop window from before the failure is still the
        // switcher's. It holds just in the row with a live scene; without one, the failure closes
        // the window, and a retry gets a new one.
        bool applyFailed, wallpaperFailed, windowKept;
        std::vector<Theme> rolledBack;
    } rows[] = {
        {"a candidate fails under a live scene: the live scene stays", Theme::beach(), Theme::forest(), false, 1,
         false, std::nullopt, true, false, true, {}},
        {"the first scene fails: once more, in a new window", std::nullopt, Theme::beach(), false, 1, false,
         Theme::beach(), false, false, false, {}},
        {"and fails again: the wallpaper has failed", std::nullopt, Theme::beach(), false, 2, false, std::nullopt,
         false, true, false, {}},
        {"a showing built-in scene fails: once more", std::nullopt, Theme::beach(), true, 1, false, Theme::beach(),
         false, false, false, {}},
        {"a download fails: rolled back, the beach in its place", std::nullopt, meadow, false, 1, false,
         Theme::beach(), true, false, false, {meadow}},
        {"a showing download fails: rolled back too", std::nullopt, meadow, true, 1, false, Theme::beach(), true,
         false, false, {meadow}},
        {"a download fails with the GPU: not its own fault, not rolled back", std::nullopt, meadow, false, 1, true,
         meadow, false, false, false, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Switching s;
        s.gpuFailed = row.gpuFailed;
        if (row.live) {
            s.switcher->apply(*row.live);
            s.newest()->frame();
        }
        s.switcher->apply(row.applied);
        if (row.appliedShows)
            s.newest()->frame();
        // Taken before the failures, so the checks can tell this window from the one a retry
        // makes.
        FakeDesktop *window = s.desktops.back();
        // newest() is looked up again in each pass. With two failures, the first hits the original
        // renderer and the second hits the renderer of the retry.
        for (int i = 0; i < row.failures; ++i)
            s.newest()->fail();
        // The cast holds because makeRenderer hands out nothing but FakeRenderer objects. With no
        // candidate it stays null, which the next line turns into nullopt.
        const auto *candidate = static_cast<FakeRenderer *>(s.switcher->candidate());
        EXPECT_EQ(candidate ? std::optional(candidate->theme()) : std::nullopt, row.next);
        EXPECT_EQ(s.switcher->applyFailed(), row.applyFailed);
        EXPECT_EQ(s.switcher->wallpaperFailed(), row.wallpaperFailed);
        EXPECT_EQ(s.switcher->desktop() == window, row.windowKept);
        EXPECT_EQ(window->closed, !row.windowKept);
        EXPECT_EQ(s.rolledBack, row.rolledBack);
        // The broken set must hold the same themes as the roll-back calls: meadow in both download
        // rows, nothing when the GPU has failed.
        EXPECT_EQ(std::vector<Theme>(s.switcher->broken().begin(), s.switcher->broken().end()), row.rolledBack);
    }
}

} // namespace
} // namespace veltrane
