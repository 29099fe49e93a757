#pragma once
// What the application object works with besides its own state: the renderers and the desktop window it
// makes, the clocks, the calendar, the screens, the plug-in store, the random source and the application's
// resources. `AppServices::system(finder)` gives the real ones; tests replace single members so that the object's
// logic runs without X11, Vulkan or the real time.

#include "SceneSDK/SceneState.hpp"
#include "platform/async/Cancellation.hpp"
#include "Veltrane/desktop/DesktopWatch.hpp"
#include "Veltrane/desktop/FinderGeometry.hpp"
#include "Veltrane/desktop/IconProgramWallpaper.hpp"
#include "Veltrane/export/ExportSession.hpp"
#include "Veltrane/host/DesktopWindow.hpp"
#include "Veltrane/host/SceneRendering.hpp"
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
    // A renderer of the installed plug-in of the first state's scene (a SceneRenderer).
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
    IconProgramWallpaper::Tools iconProgramWallpaper;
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
