// Switching the desktop's scene without leaving it blank: a candidate renderer prepares the new scene under
// the live one and replaces it on its first frame; failures fall back to the beach, to one retry, or to the
// failed state.

#include "Veltrane/app/Veltrane.hpp"

#include "Veltrane/store/ScenePlugins.hpp"

#include <algorithm>

namespace veltrane {

bool Veltrane::canSelect(const Theme &theme) const {
    if (downloadingAllScenes_)
        return installedPlugin(theme).has_value();
    return !downloadingTheme_.has_value();
}

bool Veltrane::hasFailed(const Theme &theme) const {
    if (brokenProScenes_.count(theme))
        return true;
    return (applyFailed_ || wallpaperFailed_) && failedTheme_ == theme;
}

void Veltrane::applyScene(const Theme &theme) {
    if (!display_ || pendingTheme_ == theme)
        return;
    const std::vector<Theme> usable = usableScenes();
    if (std::find(usable.begin(), usable.end(), theme) == usable.end())
        return;
    if (renderer_ && theme == preferences_.theme && !pendingTheme_)
        return;
    // The candidate and its scene go together, also when no new candidate follows below.
    drop(candidate_);
    setPendingTheme(std::nullopt);
    failedTheme_.reset();
    set(applyFailed_, false, &Veltrane::applyFailedChanged);
    set(wallpaperFailed_, false, &Veltrane::wallpaperFailedChanged);
    if (!desktop_) {
        desktop_ = services_.makeDesktop(*display_);
        if (desktop_) {
            desktop_->setParent(this);
            connect(desktop_, &DesktopWindow::occlusionChanged, this, &Veltrane::updateOcclusion, Qt::QueuedConnection);
            connect(desktop_, &DesktopWindow::layeringChanged, this, &Veltrane::updateIconProgramWallpaper,
                    Qt::QueuedConnection);
            // The window's holes follow every new set of icon placements, the read that reshapes the scene.
            const auto openIcons = [this] {
                std::vector<Rect> boxes;
                for (const IconPlacement &icon : icons())
                    boxes.push_back(icon.bounds);
                desktop_->setIconBoxes(boxes);
            };
            connect(this, &Veltrane::iconsChanged, desktop_, openIcons);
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
    const QPointer<Veltrane> self(this);
    const QPointer<SceneRendering> weak(candidate);
    const QPointer<DesktopWindow> window(desktop_);
    candidate->onFrame = [self, weak, theme, window] {
        if (self && weak)
            self->candidateReady(weak, theme, window);
    };
    candidate->onFailure = [self, weak, theme] {
        if (self && weak)
            self->rendererFailed(weak, theme);
    };
    candidate->update(makeSceneState(theme, false, false));
}

void Veltrane::candidateReady(SceneRendering *renderer, const Theme &theme, QPointer<DesktopWindow> window) {
    if (renderer != candidate_)
        return;
    candidate_ = nullptr;
    drop(renderer_);
    renderer_ = renderer;
    setPendingTheme(std::nullopt);
    if (brokenProScenes_.erase(theme))
        emit brokenProScenesChanged();
    services_.plugins->confirmRevision(theme);
    if (preferences_.theme != theme) {
        preferences_.theme = theme;
        emit preferencesChanged();
        scheduleSave();
    }
    if (window)
        window->orderFront();
    updateOcclusion();
    pushSceneState();
}

void Veltrane::markBroken(const Theme &theme) {
    // Only a downloaded scene is rolled back, and only when the failure is its own: a GPU that could not be
    // set up fails every scene alike, and would otherwise condemn every download for good.
    if (!catalog_->bundleContaining(theme.rawValue) || ScenePlugins::isBuiltIn(theme.rawValue))
        return;
    if (services_.gpuFailed && services_.gpuFailed())
        return;
    if (brokenProScenes_.insert(theme).second)
        emit brokenProScenesChanged();
    services_.plugins->restore(theme);
}

void Veltrane::rendererFailed(SceneRendering *renderer, const Theme &theme) {
    if (renderer == candidate_) {
        candidate_ = nullptr;
        renderer->deleteLater();
        setPendingTheme(std::nullopt);
        failedTheme_ = theme;
        markBroken(theme);
        if (!renderer_) {
            tearDownDesktop();
            fallBackAfterFailure();
        } else {
            set(applyFailed_, true, &Veltrane::applyFailedChanged);
        }
    } else if (renderer == renderer_) {
        renderer_ = nullptr;
        renderer->deleteLater();
        failedTheme_ = theme;
        markBroken(theme);
        tearDownDesktop();
        fallBackAfterFailure();
    }
}

void Veltrane::fallBackAfterFailure() {
    const std::vector<Theme> usable = usableScenes();
    if (failedTheme_ && brokenProScenes_.count(*failedTheme_) &&
        std::find(usable.begin(), usable.end(), Theme::beach()) != usable.end()) {
        const Theme broken = *failedTheme_;
        applyScene(Theme::beach());
        failedTheme_ = broken;
        set(applyFailed_, true, &Veltrane::applyFailedChanged);
        return;
    }
    if (hasRetried_) {
        set(wallpaperFailed_, true, &Veltrane::wallpaperFailedChanged);
        return;
    }
    hasRetried_ = true;
    applyScene(failedTheme_ ? *failedTheme_ : preferences_.theme);
}

void Veltrane::tearDownDesktop() {
    drop(candidate_);
    drop(renderer_);
    setPendingTheme(std::nullopt);
    if (desktop_) {
        desktop_->close();
        desktop_->deleteLater();
        desktop_ = nullptr;
    }
    desktopOccluded_ = false;
    followDesktop();
}

} // namespace veltrane
