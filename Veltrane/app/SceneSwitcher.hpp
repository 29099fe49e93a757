#pragma once
// The desktop's scene: the desktop window, the live renderer that shows the scene in it and the candidate
// that prepares the next scene under the live one. A switch replaces the live renderer only on the
// candidate's first frame, so the desktop never goes blank. A failure falls back: a downloaded scene that
// failed on its own is rolled back and the beach prepared instead; else the same scene is tried once more in
// a new window; after that the wallpaper has failed.
//
// Owned by the application object, which hands in through `Services` which scenes are usable, which were
// downloaded, their states and the display, and follows the signals. Main thread only. Renderers and the
// window are its children, dropped with close() and deleteLater(); their callbacks hold it weakly.

#include "Veltrane/host/DesktopWindow.hpp"
#include "Veltrane/host/SceneRendering.hpp"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace veltrane {

class SceneSwitcher : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<SceneRendering *()> makeRenderer;
        std::function<DesktopWindow *(const Display &display)> makeDesktop;
        // The display the window covers; absent: no scene is prepared.
        std::function<std::optional<Display>()> display;
        // The scenes that can be shown now, built-in scenes first.
        std::function<std::vector<Theme>()> usable;
        // A scene the user downloaded from the catalog: only such a scene is rolled back when it fails.
        std::function<bool(const Theme &theme)> downloaded;
        // The scene the settings select.
        std::function<Theme()> selected;
        // The desktop state of a scene.
        std::function<SceneState(const Theme &theme)> state;
        // The desktop icons' boxes, where the window is left open.
        std::function<std::vector<Rect>()> iconBoxes;
        // The shared GPU resources could not be made: a failure then is not the scene's own. Absent: never.
        std::function<bool()> gpuFailed;
        // The installed build of a scene showed (the store keeps it) or failed on its own (the store puts
        // back the build before it).
        std::function<void(const Theme &theme)> confirm;
        std::function<void(const Theme &theme)> rollBack;
    };

    explicit SceneSwitcher(Services services, QObject *parent = nullptr);

    // Prepares `theme` in a new candidate under the live scene, making the window first when there is none,
    // and clears the failure flags. Does nothing without a display, for a scene that is not usable, for the
    // scene already being prepared, or for the selected scene showing with nothing pending.
    void apply(const Theme &theme);
    // Closes the candidate and both renderers and the window; emits tornDown().
    void tearDown();
    // Closes the candidate and forgets its scene; the live scene stays.
    void dropCandidate();
    // Gives the live renderer the selected scene's newest state and the candidate its own.
    void update();
    // Leaves the window open at the current icon boxes.
    void openIcons();
    // A later failure of the selected scene may be tried once more.
    void allowRetry() { hasRetried_ = false; }

    DesktopWindow *desktop() const { return desktop_; }
    SceneRendering *renderer() const { return renderer_; }
    SceneRendering *candidate() const { return candidate_; }
    // The scene the candidate prepares.
    const std::optional<Theme> &pendingTheme() const { return pendingTheme_; }
    // The scene whose failure the flags tell of.
    const std::optional<Theme> &failedTheme() const { return failedTheme_; }
    bool hasRetried() const { return hasRetried_; }
    // A chosen scene failed while another kept showing (or the beach replaced a broken download).
    bool applyFailed() const { return applyFailed_; }
    // No scene could be shown.
    bool wallpaperFailed() const { return wallpaperFailed_; }
    // Downloaded scenes rolled back after failing, until one of them shows again.
    const std::set<Theme> &broken() const { return broken_; }

signals:
    void pendingThemeChanged();
    void applyFailedChanged();
    void wallpaperFailedChanged();
    void brokenChanged();
    // The candidate of `theme` drew its first frame and is the live renderer now; the window is in front.
    void shown(const Theme &theme);
    // The window's on-screen or occlusion state, or its layering against the icon program's, changed.
    void hiddenChanged();
    void layeringChanged();
    // The window and its renderers were closed (also when there was none).
    void tornDown();

private:
    void setPendingTheme(std::optional<Theme> theme);
    void candidateReady(SceneRendering *renderer, const Theme &theme, QPointer<DesktopWindow> window);
    void rendererFailed(SceneRendering *renderer, const Theme &theme);
    void rollBack(const Theme &theme);
    void fallBack();

    Services services_;
    QPointer<DesktopWindow> desktop_;
    QPointer<SceneRendering> renderer_;
    QPointer<SceneRendering> candidate_;
    std::optional<Theme> pendingTheme_;
    std::optional<Theme> failedTheme_;
    bool hasRetried_ = false;
    bool applyFailed_ = false;
    bool wallpaperFailed_ = false;
    std::set<Theme> broken_;
};

} // namespace veltrane
