/*
 * Puts a scene on the desktop by having a second renderer draw a first frame before it takes the
 * live one's place. apply() makes the window if needed and the candidate, whose callbacks lead to
 * candidateReady() or rendererFailed(). A failure that leaves no live renderer goes through
 * tearDown() to fallBack(), which may call apply() again. Callbacks are matched against candidate_
 * and renderer_, so one from a replaced renderer has no effect. hasRetried_ ends the circle of
 * failure and retry until allowRetry() clears it.
 */
#include "Veltrane/app/SceneSwitcher.hpp"

#include "Veltrane/model/SetIfChanged.hpp"

#include <algorithm>

namespace veltrane {

SceneSwitcher::SceneSwitcher(Services services, QObject *parent) : QObject(parent), services_(std::move(services)) {}

void SceneSwitcher::apply(const Theme &theme) {
    const std::optional<Display> display = services_.display();
    if (!display || pendingTheme_ == theme)
        return;
    const std::vector<Theme> usable = services_.usable();
    if (std::find(usable.begin(), usable.end(), theme) == usable.end())
        return;
    if (renderer_ && theme == services_.selected() && !pendingTheme_)
        return;
    // The candidate and its scene go together, also when no new candidate follows below.
    SceneRendering::drop(candidate_);
    setPendingTheme(std::nullopt);
    // hasRetried_ is left alone here: fallBack() calls this method, and clearing it would let a
    // failing scene be retried without end.
    failedTheme_.reset();
    setIfChanged(this, applyFailed_, false, &SceneSwitcher::applyFailedChanged);
    setIfChanged(this, wallpaperFailed_, false, &SceneSwitcher::wallpaperFailedChanged);
    if (!desktop_) {
        desktop_ = services_.makeDesktop(*display);
        if (desktop_) {
            desktop_->setParent(this);
            connect(desktop_, &DesktopWindow::hiddenChanged, this, &SceneSwitcher::hiddenChanged);
            connect(desktop_, &DesktopWindow::layeringChanged, this, &SceneSwitcher::layeringChanged);
            openIcons();
        }
    }
    if (!desktop_)
        return;
    SceneRendering *candidate = services_.makeRenderer();
    candidate->setParent(this);
    candidate_ = candidate;
    setPendingTheme(theme);
    desktop_->addRenderer(candidate, renderer_);
    const QPointer<SceneSwitcher> self(this);
    const QPointer<SceneRendering> weak(candidate);
    // The window is held weakly like the renderer, as it may be closed before the first frame
    // comes.
    const QPointer<DesktopWindow> window(desktop_);
    candidate->onFrame = [self, weak, theme, window] {
        if (self && weak)
            self->candidateReady(weak, theme, window);
    };
    candidate->onFailure = [self, weak, theme] {
        if (self && weak)
            self->rendererFailed(weak, theme);
    };
    candidate->update(services_.state(theme));
}

void SceneSwitcher::candidateReady(SceneRendering *renderer, const Theme &theme, QPointer<DesktopWindow> window) {
    if (renderer != candidate_)
        return;
    // Both pointers are moved before pendingThemeChanged goes out, so its listeners already find
    // the new live renderer.
    candidate_ = nullptr;
    SceneRendering::drop(renderer_);
    renderer_ = renderer;
    setPendingTheme(std::nullopt);
    if (broken_.erase(theme))
        emit brokenChanged();
    services_.confirm(theme);
    if (window)
        window->orderFront();
    emit shown(theme);
}

void SceneSwitcher::rollBack(const Theme &theme) {
    // Only a downloaded scene is rolled back, and only when the failure is its own: a GPU that could not be
    // set up fails every scene alike, and would otherwise condemn every download for good.
    if (!services_.downloaded(theme))
        return;
    if (services_.gpuFailed && services_.gpuFailed())
        return;
    // The mark is set before the store is told, and fallBack() reads it later, so rendererFailed()
    // has to call this method first.
    if (broken_.insert(theme).second)
        emit brokenChanged();
    services_.rollBack(theme);
}

void SceneSwitcher::rendererFailed(SceneRendering *renderer, const Theme &theme) {
    if (renderer == candidate_) {
        candidate_ = nullptr;
        // Deleted later because this runs inside the renderer's own callback.
        renderer->deleteLater();
        setPendingTheme(std::nullopt);
        failedTheme_ = theme;
        rollBack(theme);
        if (!renderer_) {
            tearDown();
            fallBack();
        } else {
            setIfChanged(this, applyFailed_, true, &SceneSwitcher::applyFailedChanged);
        }
    } else if (renderer == renderer_) {
        renderer_ = nullptr;
        renderer->deleteLater();
        failedTheme_ = theme;
        rollBack(theme);
        tearDown();
        fallBack();
    }
}

void SceneSwitcher::fallBack() {
    const std::vector<Theme> usable = services_.usable();
    if (failedTheme_ && broken_.count(*failedTheme_) &&
        std::find(usable.begin(), usable.end(), Theme::beach()) != usable.end()) {
        // apply() clears failedTheme_ and applyFailed_, so the broken scene is remembered and both
        // are set again afterwards; they then name that scene and not the beach.
        const Theme broken = *failedTheme_;
        apply(Theme::beach());
        failedTheme_ = broken;
        setIfChanged(this, applyFailed_, true, &SceneSwitcher::applyFailedChanged);
        return;
    }
    if (hasRetried_) {
        setIfChanged(this, wallpaperFailed_, true, &SceneSwitcher::wallpaperFailedChanged);
        return;
    }
    // Set before apply(), so that a failure of this second try ends in wallpaperFailed_ above.
    hasRetried_ = true;
    apply(failedTheme_ ? *failedTheme_ : services_.selected());
}

void SceneSwitcher::tearDown() {
    // The renderers are dropped before the window that holds them is closed.
    SceneRendering::drop(candidate_);
    SceneRendering::drop(renderer_);
    setPendingTheme(std::nullopt);
    if (desktop_) {
        desktop_->close();
        desktop_->deleteLater();
        desktop_ = nullptr;
    }
    emit tornDown();
}

void SceneSwitcher::dropCandidate() {
    SceneRendering::drop(candidate_);
    setPendingTheme(std::nullopt);
}

void SceneSwitcher::update() {
    if (renderer_)
        renderer_->update(services_.state(services_.selected()));
    // The candidate gets the state of its own scene, which may differ from the selected one.
    if (pendingTheme_ && candidate_)
        candidate_->update(services_.state(*pendingTheme_));
}

void SceneSwitcher::openIcons() {
    if (desktop_)
        desktop_->setIconBoxes(services_.iconBoxes());
}

void SceneSwitcher::setPendingTheme(std::optional<Theme> theme) {
    setIfChanged(this, pendingTheme_, std::move(theme), &SceneSwitcher::pendingThemeChanged);
}

} // namespace veltrane
