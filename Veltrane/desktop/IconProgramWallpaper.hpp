#pragma once
// The icon program's own wallpaper while the desktop window stands above that program's opaque desktop
// window: the holes cut at the icons show that program's wallpaper, so, with the user's consent, it is set to
// a still of the scene (drawn again a second after the scene, its controls, the layout or day and night
// change; never per frame). The user's own setting is kept in Veltrane's settings before the first change
// and put back when Veltrane stops drawing the desktop, or at the next start after a crash.
//
// The tools run on the main thread, one call after another, so a restore never overtakes the keep or show
// before it and the user's setting cannot be lost. One per application object, which calls follow() with
// every new scene state and layering and restore() at quit. A still being drawn holds the object weakly.

#include "SceneSDK/SceneState.hpp"

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace veltrane {

class IconProgramWallpaper : public QObject {
    Q_OBJECT
public:
    // "program" names the program, every other entry is one of its keys with the value as it stores it.
    using Setting = std::map<std::string, std::string>;

    // The icon programs' wallpaper tools. Absent members: nothing is changed.
    struct Tools {
        // The program of a desktop window's class; absent for a program whose wallpaper is not known.
        std::function<std::optional<std::string>(const std::string &windowClass)> programOf;
        // The program's setting; absent when it cannot be read.
        std::function<std::optional<Setting>(const std::string &program)> read;
        // Shows a picture, stretched; false when the setting could not be written.
        std::function<bool(const std::string &program, const std::filesystem::path &picture)> show;
        // Puts back a setting `read` returned; false when it could not be written.
        std::function<bool(const Setting &setting)> restore;
        // Draws a still of `state`'s scene, without its moving actors, into the PNG `file`, the canvas in
        // pixels (size × scale). Throws BeachFailure.
        std::function<QCoro::Task<>(SceneState state, std::filesystem::path file)> drawStill;
        // Where the stills are written.
        std::filesystem::path folder;
    };

    struct Services {
        Tools tools;
        // The setting kept in Veltrane's settings; empty: none.
        std::function<Setting()> kept;
        // Makes `setting` the kept one (empty: forgets it) and writes the settings at once. False when they
        // could not be written; nothing is kept then.
        std::function<bool(Setting setting)> keep;
    };

    explicit IconProgramWallpaper(Services services, QObject *parent = nullptr);

    // The desktop window shows the scene above an opaque icon window of class `windowClass` (empty: none).
    // `scale` is the display's pixels per point; `sceneState` gives the desktop's scene state and is asked
    // only when the program's wallpaper is known. Arms the one-second wait for a new still when the program
    // or the still's state changed.
    void follow(const std::string &windowClass, double scale, const std::function<SceneState()> &sceneState);
    // Puts the kept setting back and forgets it; a still on its way is dropped. A setting that cannot be put
    // back stays kept for the next try.
    void restore();
    // At start: puts back a setting the last run left changed.
    void restoreLeftOver();

    // The wait's body: draws the still and then shows it. Tests call it instead of waiting.
    void draw();
    // A still waits to be drawn.
    bool drawPending() const { return timer_.isActive(); }

private:
    void show(const std::string &program, const std::filesystem::path &still);

    Services services_;
    // The program and scene state of the still shown or being drawn; an empty key: none.
    std::string key_;
    std::string program_;
    SceneState state_;
    QTimer timer_;
    // Stills drawn so far: each gets a new name, since the programs reload only a new name.
    int drawn_ = 0;
};

} // namespace veltrane
