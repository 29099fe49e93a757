// The scene state every renderer draws from, built afresh from the object's facts at each push, and the
// day/night timer, the preview renderer and the layout step that keep it in step with the world.

#include "Veltrane/app/Veltrane.hpp"

#include "Veltrane/model/Localized.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane {

// Builds the state for a desktop or, with `preview`, for the small view. It changes no member, so
// callers update their facts first and then push.
SceneState Veltrane::makeSceneState(const Theme &theme, bool preview, bool sample) const {
    SceneState state;
    state.theme = theme;
    state.size = display_ ? display_->frame.size : Size{1440, 900};
    const double width = state.size.width, height = state.size.height;
    // A desktop draws at most about 1.8 million pixels and never finer than the screen; a preview at most
    // 940 pixels wide. The NaN of an empty canvas falls to the floor.
    double scale = preview ? 940.0 / width : std::sqrt(1'800'000.0 / (width * height));
    // A 2560 by 1440 desktop has 3,686,400 points, which gives a scale of about 0.70. One of 1440
    // by 900 gives about 1.18, cut to 1 on a screen of scale 1. A preview of that width gets 940 /
    // 1440, about 0.65.
    const double cap = preview ? 1.0 : (display_ ? display_->scale : 1.0);
    scale = scale < cap ? scale : cap;
    state.scale = scale >= 0.05 ? scale : 0.05;

    const bool live = adaptation() == Adaptation::live;
    // `sample` is asked before the adaptation, so it keeps the real icons out even in live mode.
    // Without live mode a preview gets sample icons and a desktop gets none.
    if (preview && sample) {
        state.icons = IconPlacement::samples(state.size, sampleMoved_);
        state.source = GeometrySource::sample;
    } else if (sample) {
        state.source = GeometrySource::ambient;
    } else if (live) {
        state.icons = icons();
        state.source = GeometrySource::live;
    } else if (preview) {
        state.icons = IconPlacement::samples(state.size, sampleMoved_);
        state.source = GeometrySource::sample;
    } else {
        state.source = GeometrySource::ambient;
    }
    state.marks = preview;

    // The first match wins, so the order is a ranking: inactivity suspends previews too, a preview
    // is at most still, and a hidden or covered desktop is suspended even when paused.
    if (inactive_)
        state.motion = MotionPolicy::suspended;
    else if (preview)
        state.motion = previewVisible_ ? MotionPolicy::still : MotionPolicy::suspended;
    else if (desktopHidden_ || covered())
        state.motion = MotionPolicy::suspended;
    else if (reduceMotion_ || preferences_.paused)
        state.motion = MotionPolicy::still;
    else
        state.motion = MotionPolicy::animate;

    const SceneOptions options = sceneOptions(theme);
    state.seed = options.seed;
    state.parameters = controlValues(sceneControls(theme), options.values);

    if (const auto plugin = installedPlugin(theme); plugin && plugin->manifest().supportsDayNight == true)
        state.daylight = daylightAt(services_.now(), *services_.calendar());

    if (display_) {
        state.insets = display_->insets();
        // A negative inset, such as -3, is raised to 0.
        for (double &inset : state.insets)
            inset = std::max(inset, 0.0);
    } else {
        state.insets = {0, 25, 0, 0};
    }
    return state;
}

// Brings every drawing of the scene up to date after a change: the switcher's renderers, the
// preview and the icon program's wallpaper.
void Veltrane::pushSceneState() {
    followDesktop();
    switcher_->update();
    if (preview_)
        preview_->update(makeSceneState(preferences_.theme, true, false));
    updateIconProgramWallpaper();
}

void Veltrane::updateIconProgramWallpaper() {
    DesktopWindow *desktop = switcher_->desktop();
    // As each push comes through here, the first one that finds the setup complete and a window, a
    // live renderer and a display present starts the following.
    if (!preferences_.desktopIconSetupComplete || !desktop || !switcher_->renderer() || !display_)
        return;
    // The state is passed as a function, so it is built from the facts at the moment it is asked
    // for.
    wallpaper_.follow(desktop->opaqueIconWindowClass(), display_->scale,
                      [this] { return makeSceneState(preferences_.theme, false, false); });
}

QString Veltrane::previewCaption() const {
    if (adaptation() == Adaptation::live)
        return localized(icons().empty() ? "Preview · No desktop icons" : "Preview · Your desktop", preferences_.language);
    return localized("Example preview", preferences_.language);
}

// Draws for the present time first, then arms the timer for the next boundary. Without one the
// timer stays stopped and the deadline absent.
void Veltrane::scheduleDaylightTimer() {
    daylightTimer_.stop();
    daylightDeadline_.reset();
    pushSceneState();
    const Instant now = services_.now();
    const std::optional<Instant> next = nextTransition(now, *services_.calendar());
    if (!next)
        return;
    daylightDeadline_ = next;
    // Whole milliseconds, rounded up; a timer that fires early finds the same boundary and waits again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    // A boundary already past waits 0 ms; one more than a day off waits 86,400,000 ms, which still
    // fits an int. The deadline keeps the true time.
    daylightTimer_.start(static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

void Veltrane::startPreview() {
    if (preview_ || !currentSceneAvailable())
        return;
    SceneRendering *renderer = services_.makeRenderer();
    renderer->setParent(this);
    setPreview(renderer);
    // Queued, so updateVisibility runs from the event loop and not in the middle of the renderer's
    // own signal.
    connect(renderer, &SceneRendering::visibilityChanged, this, &Veltrane::updateVisibility, Qt::QueuedConnection);
    set(previewFailed_, false, &Veltrane::previewFailedChanged);
    set(previewReady_, false, &Veltrane::previewReadyChanged);
    const QPointer<Veltrane> self(this);
    const QPointer<SceneRendering> weak(renderer);
    renderer->onFrame = [self, weak] {
        if (self && weak)
            self->previewRendererDrew(weak);
    };
    renderer->onFailure = [self, weak] {
        if (self && weak)
            self->previewRendererFailed(weak);
    };
    // The callbacks are in place before the first state goes in, so a frame or failure that
    // follows at once is not missed.
    renderer->update(makeSceneState(preferences_.theme, true, false));
    watch_.readIconsNow();
}

void Veltrane::stopPreview() {
    SceneRendering::drop(preview_);
    setPreview(nullptr);
    set(previewReady_, false, &Veltrane::previewReadyChanged);
    // Cleared by hand so that updateVisibility sees the next preview as newly appeared and has the
    // desktop checked.
    previewVisible_ = false;
    followDesktop();
}

void Veltrane::releaseSpareRenderMemory() {
    if (SceneRendering *desktop = switcher_->renderer())
        desktop->releaseSpareMemory();
    if (preview_)
        preview_->releaseSpareMemory();
}

void Veltrane::previewRendererDrew(SceneRendering *renderer) {
    // A late callback from a preview that has since been closed or replaced must not mark the
    // present one as ready.
    if (renderer != preview_)
        return;
    set(previewReady_, true, &Veltrane::previewReadyChanged);
    updateVisibility();
}

void Veltrane::previewRendererFailed(SceneRendering *renderer) {
    if (renderer != preview_)
        return;
    // The call comes from the renderer's own callback, so deleting it directly would destroy the
    // function still running.
    renderer->deleteLater();
    preview_ = nullptr;
    emit previewChanged();
    set(previewReady_, false, &Veltrane::previewReadyChanged);
    set(previewFailed_, true, &Veltrane::previewFailedChanged);
    updateVisibility();
}

void Veltrane::applyLayout(bool force) {
    const std::optional<Display> display = Display::primary(*services_.screens);
    if (display == display_ && !force)
        return;
    const std::optional<Display> previous = display_;
    set(display_, display, &Veltrane::displayChanged);
    // Only another display or another size resets the layout; a change of scale or position alone
    // keeps it unless forced.
    if (force || !previous || !display || previous->id != display->id ||
        previous->frame.size.width != display->frame.size.width ||
        previous->frame.size.height != display->frame.size.height)
        watch_.resetLayout();
    if (!display) {
        tearDownDesktop();
        pushSceneState();
        return;
    }
    if (DesktopWindow *desktop = switcher_->desktop())
        desktop->setFrame(*display);
    // Brings the desktop back after a time without a display, when the window was torn down. A
    // wallpaper that has failed waits for a retry instead.
    if (!inactive_ && !switcher_->desktop() && !wallpaperFailed())
        applyScene(preferences_.theme);
    pushSceneState();
    watch_.checkNow();
}

// The desktop's visibility and the preview's, as the windows report them.
void Veltrane::updateVisibility() {
    const DesktopWindow *desktop = switcher_->desktop();
    // A window that is not shown at all does not count as hidden; it must be visible and report
    // itself hidden.
    const bool hidden = desktop && desktop->isVisible() && desktop->isHidden();
    const bool shown = preview_ && preview_->isVisibleInWindow();
    if (hidden == desktopHidden_ && shown == previewVisible_) {
        followDesktop(); // a desktop window made or closed
        return;
    }
    // Both comparisons need the old values, so they stand before the members are overwritten.
    const bool desktopReappeared = desktopHidden_ && !hidden;
    const bool previewAppeared = !previewVisible_ && shown;
    desktopHidden_ = hidden;
    previewVisible_ = shown;
    pushSceneState();
    // Asked only when something comes into view; a desktop or preview that disappears needs no
    // fresh check.
    if (desktopReappeared || previewAppeared)
        watch_.checkNow();
}

} // namespace veltrane
