/*
 * Keeps the icon program's wallpaper equal to a still of the scene, and gives the user's own
 * setting back afterwards. follow() compares each new state with the last one and arms the timer;
 * draw() renders asynchronously and then calls show(), which saves the user's setting before the
 * first change. restore() undoes this. key_ ties the steps together: a finished still is shown
 * only if the key has not changed since its drawing began.
 */
#include "Veltrane/desktop/IconProgramWallpaper.hpp"

#include "base/BeachFailure.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/log/Log.hpp"

#include <QPointer>

namespace veltrane {
namespace fs = std::filesystem;

namespace {
// Two names take turns: stills 0, 1, 2 go to files 0, 1, 0. Consecutive stills thus differ in
// name, and at most two files exist.
fs::path stillFile(const fs::path &folder, int number) {
    return folder / ("desktop-still-" + std::to_string(number % 2) + ".png");
}
} // namespace

IconProgramWallpaper::IconProgramWallpaper(Services services, QObject *parent)
    : QObject(parent), services_(std::move(services)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &IconProgramWallpaper::draw);
}

void IconProgramWallpaper::follow(const std::string &windowClass, double scale,
                                  const std::function<SceneState()> &sceneState) {
    const Tools &tools = services_.tools;
    if (!tools.drawStill || !tools.programOf)
        return;
    // An unknown program ends the call before sceneState is asked for.
    const std::optional<std::string> program = windowClass.empty() ? std::nullopt : tools.programOf(windowClass);
    if (!program)
        return;
    // The still covers the icon program's window pixel for pixel, as the desktop window does; a paused or
    // covered desktop shows the same still.
    SceneState state = sceneState();
    // Overwritten before the key is encoded, so pausing or resuming alone yields the same key and
    // draws nothing.
    state.motion = MotionPolicy::animate;
    state.scale = scale > 0 ? scale : 1;
    std::string key = *program + "\n" + encodeSceneState(state);
    // An unchanged key returns without touching the timer, so repeated calls do not put off a
    // still that is waiting.
    if (key == key_)
        return;
    key_ = std::move(key);
    program_ = *program;
    state_ = std::move(state);
    // One still after a burst of changes (a control dragged, icons read one after another).
    timer_.start(1000);
}

void IconProgramWallpaper::draw() {
    // A direct call must also cancel the pending wait, or the same still would be drawn twice.
    timer_.stop();
    const fs::path folder = services_.tools.folder;
    try {
        createFolders(folder, 0700);
    } catch (const fs::filesystem_error &error) {
        log("desktop", "no still of the scene for the icon program: " + folder.string() + ": " + error.what());
        return;
    }
    const fs::path file = stillFile(folder, drawn_++);
    // The lambda captures nothing and takes all it needs as parameters, because those are copied
    // into the coroutine frame. Captures would die with the temporary lambda at the first
    // suspension. The key passed here is the one current at the start of the drawing.
    [](QPointer<IconProgramWallpaper> self, std::string key, std::string program, SceneState state, fs::path file,
       std::function<QCoro::Task<>(SceneState, fs::path)> draw) -> QCoro::Task<> {
        try {
            auto drawing = draw(std::move(state), file);
            co_await std::move(drawing);
        } catch (const BeachFailure &failure) {
            log("desktop", "no still of the scene for " + program + ": " + failure.description());
            co_return;
        }
        // A newer still is on its way, or the wallpaper was put back meanwhile.
        if (self && self->key_ == key)
            self->show(program, file);
    }(QPointer(this), key_, program_, state_, file, services_.tools.drawStill);
}

void IconProgramWallpaper::show(const std::string &program, const fs::path &still) {
    const Tools &tools = services_.tools;
    Setting kept = services_.kept();
    // Only one program's setting is kept at a time, so the earlier program gets its own back
    // before another is changed.
    if (!kept.empty() && kept["program"] != program) {
        restore();
        kept = services_.kept();
    }
    // A setting already kept means that the program may be showing one of our stills. Reading it
    // again would record that still as the user's own wallpaper.
    if (kept.empty()) {
        // The user's own setting is in our settings file before anything of it changes.
        const auto own = tools.read ? tools.read(program) : std::nullopt;
        if (!own) {
            log("desktop", program + "'s wallpaper setting cannot be read: it is left as it is, and the holes at "
                                     "the icons show that wallpaper");
            return;
        }
        // The result decides whether to go on: without a stored copy the wallpaper is not touched,
        // since it could not be put back.
        if (!services_.keep(*own)) {
            log("desktop", program + "'s wallpaper setting could not be kept in Veltrane's settings: it is left as it is");
            return;
        }
        log("desktop", "kept " + program + "'s own wallpaper setting, to put it back when Veltrane stops");
    }
    if (tools.show && tools.show(program, still))
        log("desktop", program + " shows a still of the scene as its wallpaper: " + still.string());
    else
        log("desktop", program + "'s wallpaper could not be set to the still of the scene " + still.string());
}

void IconProgramWallpaper::restore() {
    timer_.stop();
    // Cleared even when nothing is kept. A still being drawn then fails the key comparison and is
    // not shown, and the next follow() draws again even for the same scene.
    key_.clear();
    Setting kept = services_.kept();
    if (kept.empty())
        return;
    const std::string program = kept["program"];
    if (!services_.tools.restore || !services_.tools.restore(kept)) {
        // Kept for the next try (the next start).
        log("desktop", program + "'s own wallpaper setting could not be put back");
        return;
    }
    log("desktop", "put back " + program + "'s own wallpaper setting");
    // Forgotten only after the tool has succeeded. The stills are removed last, when the program
    // no longer needs them.
    services_.keep({});
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // disturb the restore.
    std::error_code error;
    for (int number = 0; number < 2; ++number)
        fs::remove(stillFile(services_.tools.folder, number), error);
}

// Belongs before the first still of a run: until then a kept setting can only come from an earlier
// run, while later it is the normal state.
void IconProgramWallpaper::restoreLeftOver() {
    Setting kept = services_.kept();
    if (kept.empty())
        return;
    log("desktop", "the last run ended without putting back " + kept["program"] + "'s own wallpaper setting");
    restore();
}

} // namespace veltrane
