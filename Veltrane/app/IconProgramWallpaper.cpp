// The icon program's own wallpaper while the scene stands above its opaque desktop window: the holes cut at
// the icons show that program's wallpaper, so it is set to a still of the scene (with the user's consent),
// and the user's own setting is put back when Veltrane stops drawing the desktop.

#include "Veltrane/app/Veltrane.hpp"

#include "platform/log/Log.hpp"
#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"

#include <cmath>

namespace veltrane {
namespace fs = std::filesystem;

namespace {
fs::path stillFile(const fs::path &folder, int number) {
    return folder / ("desktop-still-" + std::to_string(number % 2) + ".png");
}
} // namespace

void Veltrane::updateIconProgramWallpaper() {
    const AppServices::IconProgramWallpaper &wallpaper = services_.iconProgramWallpaper;
    if (!preferences_.desktopIconSetupComplete || !switcher_->desktop() || !switcher_->renderer() || !display_ ||
        !wallpaper.drawStill || !wallpaper.programOf)
        return;
    const std::string windowClass = switcher_->desktop()->opaqueIconWindowClass();
    const std::optional<std::string> program = windowClass.empty() ? std::nullopt : wallpaper.programOf(windowClass);
    if (!program)
        return;
    // The still covers the icon program's window pixel for pixel, as the desktop window does; a paused or
    // covered desktop shows the same still.
    SceneState state = makeSceneState(preferences_.theme, false, false);
    state.motion = MotionPolicy::animate;
    state.scale = display_->scale > 0 ? display_->scale : 1;
    std::string key = *program + "\n" + encodeSceneState(state);
    if (key == stillKey_)
        return;
    stillKey_ = std::move(key);
    stillProgram_ = *program;
    stillState_ = std::move(state);
    // One still after a burst of changes (a control dragged, icons read one after another).
    stillTimer_.start(1000);
}

void Veltrane::drawIconProgramWallpaper() {
    const fs::path folder = services_.iconProgramWallpaper.folder;
    try {
        createFolders(folder, 0700);
    } catch (const fs::filesystem_error &error) {
        log("desktop", "no still of the scene for the icon program: " + folder.string() + ": " + error.what());
        return;
    }
    const fs::path file = stillFile(folder, stillsDrawn_++);
    [](QPointer<Veltrane> self, std::string key, std::string program, SceneState state, fs::path file,
       std::function<QCoro::Task<>(SceneState, fs::path)> draw) -> QCoro::Task<> {
        try {
            auto drawing = draw(std::move(state), file);
            co_await std::move(drawing);
        } catch (const BeachFailure &failure) {
            log("desktop", "no still of the scene for " + program + ": " + failure.description());
            co_return;
        }
        // A newer still is on its way, or the wallpaper was put back meanwhile.
        if (self && self->stillKey_ == key)
            self->showIconProgramWallpaper(program, file);
    }(QPointer(this), stillKey_, stillProgram_, stillState_, file, services_.iconProgramWallpaper.drawStill);
}

void Veltrane::showIconProgramWallpaper(const std::string &program, const fs::path &still) {
    const AppServices::IconProgramWallpaper &wallpaper = services_.iconProgramWallpaper;
    std::map<std::string, std::string> &kept = preferences_.iconProgramWallpaper;
    if (!kept.empty() && kept["program"] != program)
        restoreIconProgramWallpaper();
    if (kept.empty()) {
        // The user's own setting is in our settings file before anything of it changes.
        const auto own = wallpaper.read ? wallpaper.read(program) : std::nullopt;
        if (!own) {
            log("desktop", program + "'s wallpaper setting cannot be read: it is left as it is, and the holes at "
                                     "the icons show that wallpaper");
            return;
        }
        kept = *own;
        saveNow();
        if (saveFailed_) {
            kept.clear();
            log("desktop", program + "'s wallpaper setting could not be kept in Veltrane's settings: it is left as it is");
            return;
        }
        log("desktop", "kept " + program + "'s own wallpaper setting, to put it back when Veltrane stops");
    }
    if (wallpaper.show && wallpaper.show(program, still))
        log("desktop", program + " shows a still of the scene as its wallpaper: " + still.string());
    else
        log("desktop", program + "'s wallpaper could not be set to the still of the scene " + still.string());
}

void Veltrane::restoreIconProgramWallpaper() {
    stillTimer_.stop();
    stillKey_.clear();
    std::map<std::string, std::string> &kept = preferences_.iconProgramWallpaper;
    if (kept.empty())
        return;
    const std::string program = kept["program"];
    if (!services_.iconProgramWallpaper.restore || !services_.iconProgramWallpaper.restore(kept)) {
        // Kept for the next try (the next start).
        log("desktop", program + "'s own wallpaper setting could not be put back");
        return;
    }
    log("desktop", "put back " + program + "'s own wallpaper setting");
    kept.clear();
    saveNow();
    std::error_code error;
    for (int number = 0; number < 2; ++number)
        fs::remove(stillFile(services_.iconProgramWallpaper.folder, number), error);
}

} // namespace veltrane
