#pragma once
// What the application object works with besides its own state: the renderers and the desktop window it
// makes, the clocks, the calendar, the screens, the plug-in store, the random source and the application's
// resources. `AppServices::system(finder)` gives the real ones; tests replace single members so that the object's
// logic runs without X11, Vulkan or the real time.

#include "SceneSDK/SceneState.hpp"
#include "platform/async/Cancellation.hpp"
#include "Veltrane/desktop/DesktopWatch.hpp"
#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/model/Display.hpp"
#include "Veltrane/model/PreferenceStore.hpp"
#include "platform/network/UrlSession.hpp"
#include "platform/system/LoginItem.hpp"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace veltrane {

class ScenePlugins;
class SceneRenderer;

// One live picture of a scene as the application object drives it. The real one wraps a SceneRenderer.
// Owned by the application object through the QObject tree; dropped with close() and deleteLater(), never
// deleted inside its own callbacks.
class SceneRendering : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Takes a new state; equal states and states after close() are ignored.
    virtual void update(const SceneState &state) = 0;
    // Ends the renderer for good and drops both callbacks. A second call does nothing.
    virtual void close() = 0;
    // The renderer that draws, for the views that show it (null in tests).
    virtual SceneRenderer *renderer() const { return nullptr; }
    // A view shows the renderer in a window that is on screen and not fully obscured.
    virtual bool isVisibleInWindow() const { return false; }

    // Called once, when the first frame is ready.
    std::function<void()> onFrame;
signals:
    // The window showing the renderer came on screen or went off it.
    void visibilityChanged();

public:
    // Called once, after a failure has been logged and has closed the renderer.
    std::function<void()> onFailure;
};

// The application object's renderer over `renderer`, which it takes as its child: the one the real
// services make, and the one tests make over their own scene store and GPU.
SceneRendering *wrapRenderer(SceneRenderer *renderer);

// The borderless desktop-level window that shows the desktop renderers. Made off screen; ordered front when
// the first renderer's frame is ready.
class DesktopWindow : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Places the window over the display (its frame; on X11 its global rectangle).
    virtual void setFrame(const Display &display) = 0;
    // Shows `renderer` filling the window, below `above` (below everything when null).
    virtual void addRenderer(SceneRendering *renderer, SceneRendering *above) = 0;
    virtual void orderFront() = 0;
    virtual void close() = 0;
    // The desktop icons' boxes in the display's points, relative to its top-left corner; where the icon
    // program's own desktop window lies below this one, they are left open so that the icons show.
    virtual void setIconBoxes(const std::vector<Rect> &boxes) { (void)boxes; }
    // Ordered on screen.
    virtual bool isVisible() const = 0;
    // Nothing of it can be seen: not exposed, or X11 reports it fully obscured by other windows.
    virtual bool isHidden() const = 0;
    // The WM_CLASS class of the icon program's opaque desktop window when this one stands above it (its
    // holes show that program's own wallpaper); empty otherwise.
    virtual std::string opaqueIconWindowClass() const { return {}; }

signals:
    // The window's on-screen or hidden state changed.
    void hiddenChanged();
    // Where the window stands against the icon program's, or which program that is, changed.
    void layeringChanged();
};

// What the system reports and the application object follows, one signal per notice. The real one listens
// to the session, the X server and the screens; tests emit the signals themselves.
class SystemNotices : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The desktop's reduce-motion setting now.
    virtual bool reduceMotion() const { return false; }
    // The frontmost application is the one drawing the desktop icons.
    virtual bool iconProgramIsFrontmost() const { return false; }

signals:
    void screenParametersChanged();
    void activeSpaceChanged();
    void applicationActivated();
    void applicationLaunched();
    void accessibilityDisplayOptionsChanged();
    void sessionResignedActive();
    void sessionBecameActive();
    void screensDidSleep();
    void screensDidWake();
    void systemWillSleep();
    void systemDidWake();
    void systemClockChanged();
    void systemTimeZoneChanged();
};

struct AppServices {
    using DesktopReader = DesktopWatch::DesktopReader;

    // Seconds of system uptime (monotonic).
    std::function<double()> uptime;
    // The wall clock.
    std::function<Instant()> now;
    // A calendar in the current time zone, made afresh at each use so that a new zone is seen at once.
    std::function<std::unique_ptr<SceneCalendar>()> calendar;
    std::shared_ptr<ScreenSource> screens;
    std::function<SceneRendering *()> makeRenderer;
    std::function<DesktopWindow *(const Display &display)> makeDesktop;
    // The one plug-in store; must outlive the application object.
    ScenePlugins *plugins = nullptr;
    // 32 random bits from the system's generator.
    std::function<std::uint32_t()> random;
    // Application Support: "settings.json" and the catalog cache live here.
    std::filesystem::path appSupport;
    // The application's Resources folder (catalog.json, SceneStore.plist); empty when there is none.
    std::filesystem::path resources;
    // A sleep on a clock that keeps counting while the system is suspended; ends early with
    // async::Cancelled when the token is cancelled.
    std::function<QCoro::Task<>(std::chrono::duration<double>, async::CancellationToken)> sleepAwake;
    // The desktop reader; absent: adaptation never goes live.
    DesktopReader readDesktop;
    // With the user's consent (desktop set-up completed): changes the settings of the desktop's icon program
    // that keep it from sharing the desktop with the scene (Nemo draws no icons beside another desktop
    // window it does not ignore). Called at start and when set-up completes; absent: nothing.
    std::function<void()> shareDesktopWithIconProgram;
    // The icon program's own wallpaper, replaced with the user's consent by a still of the scene while the
    // desktop window stands above that program's opaque window, so that its holes show the scene too.
    // Absent members: nothing is changed.
    struct IconProgramWallpaper {
        // The program of a desktop window's class; absent for a program whose wallpaper is not known.
        std::function<std::optional<std::string>(const std::string &windowClass)> programOf;
        // The program's setting ("program" and its keys, as text); absent when it cannot be read.
        std::function<std::optional<std::map<std::string, std::string>>(const std::string &program)> read;
        // Shows a picture, stretched; false when the setting could not be written.
        std::function<bool(const std::string &program, const std::filesystem::path &picture)> show;
        // Puts back a setting `read` returned; false when it could not be written.
        std::function<bool(const std::map<std::string, std::string> &setting)> restore;
        // Draws a still of `state`'s scene, without its moving actors, into the PNG `file`, the canvas in
        // pixels (size × scale). Throws BeachFailure.
        std::function<QCoro::Task<>(SceneState state, std::filesystem::path file)> drawStill;
        // Where the stills are written.
        std::filesystem::path folder;
    } iconProgramWallpaper;
    // Whether other windows cover the display; absent when there is no window list.
    std::function<std::optional<bool>(const Display &display)> sampleCoverage;
    // The input counters while `watching`; turning watching off returns nothing. Watched only while the
    // desktop's icon program is frontmost.
    std::function<std::optional<FinderInputActivity>(bool watching)> finderInput;
    // The left mouse button is down now.
    std::function<bool()> leftButtonHeld;
    // The system's notices; absent: none are followed.
    std::shared_ptr<SystemNotices> notices;
    // The shared GPU resources could not be made (asked without starting their set-up).
    std::function<bool()> gpuFailed;
    // The application's open-at-login item; absent leaves the status notRegistered.
    std::optional<LoginItem> loginItem;
    // Writes the settings file; tests count the writes.
    std::function<void(const PreferenceStore &store, const Preferences &preferences)> writeSettings;
    // The HTTP session of the catalog and the downloads.
    UrlSession *urlSession = nullptr;
    ExportSession::Services exportServices;

    // The real services of this process. `finder` is the one Finder reader, shared with the set-up's
    // permission question so that both run in order on its queue; it must outlive the services.
    static AppServices system(FinderGeometry &finder);
};

} // namespace veltrane
