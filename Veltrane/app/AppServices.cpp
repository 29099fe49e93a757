/*
 * Builds the real services the application object runs on, as one record of callables and shared
 * objects over Qt, X11 and the system clocks. Some of it starts working as soon as the record is
 * made, such as the notice object, which gathers screen, X server and session events and passes
 * them on as signals of its own. The rest runs when a member is called, and objects needed by
 * several calls live on through the shared pointers that the callables hold. Drawing a still of
 * the scene is a coroutine handed over with the wallpaper tools, and it reports failure by
 * throwing.
 */
#include "Veltrane/app/AppServices.hpp"

#include "platform/async/Sleep.hpp"
#include "Veltrane/export/ExportCanvas.hpp"
#include "base/BeachFailure.hpp"
#include "Veltrane/catalog/SceneStoreConfiguration.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "Veltrane/host/SceneRenderer.hpp"
#include "Veltrane/host/X11DesktopWindow.hpp"
#include "platform/log/Log.hpp"
#include "Veltrane/model/QtSceneCalendar.hpp"
#include "Veltrane/model/QtScreenSource.hpp"
#include "Veltrane/store/ScenePlugins.hpp"
#include "platform/bundle/AppFolders.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/system/IconProgramSettings.hpp"
#include "platform/system/SystemEvents.hpp"
#include "platform/appleevents/AppleEventManager.hpp"
#include "platform/x11/ActiveWindow.hpp"
#include "platform/x11/InputCounters.hpp"
#include "platform/x11/WindowList.hpp"
#include "Veltrane/desktop/DesktopCoverage.hpp"
#include "platform/x11/RootEvents.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

namespace veltrane {
namespace {

// The session's, the X server's and the screens' notices.
class LiveSystemNotices final : public SystemNotices {
public:
    // Connects first and starts the session object last, so that a notice it raises on starting
    // already finds its receivers.
    LiveSystemNotices() {
        auto *app = qGuiApp;
        const auto screensChanged = [this] { emit screenParametersChanged(); };
        // Three different properties end in the same signal, so a single change of a screen can
        // raise it more than once. Receivers have to read the screens afresh, since the signal
        // carries nothing.
        const auto followScreen = [this, screensChanged](QScreen *screen) {
            connect(screen, &QScreen::geometryChanged, this, screensChanged);
            connect(screen, &QScreen::availableGeometryChanged, this, screensChanged);
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, screensChanged);
        };
        for (QScreen *screen : QGuiApplication::screens())
            followScreen(screen);
        // A screen plugged in later has none of the connections made in the loop above. It is
        // followed before the change is announced.
        connect(app, &QGuiApplication::screenAdded, this, [followScreen, screensChanged](QScreen *screen) {
            followScreen(screen);
            screensChanged();
        });
        connect(app, &QGuiApplication::screenRemoved, this, screensChanged);
        connect(app, &QGuiApplication::primaryScreenChanged, this, screensChanged);

        connect(&root_, &RootEvents::activeSpaceChanged, this, &SystemNotices::activeSpaceChanged);
        connect(&root_, &RootEvents::applicationActivated, this, &SystemNotices::applicationActivated);
        connect(&root_, &RootEvents::applicationLaunched, this, &SystemNotices::applicationLaunched);
        // The screen saver's state goes into the session object and not straight out, because
        // screensDidSleep and screensDidWake are forwarded from there.
        connect(&root_, &RootEvents::screenSaverChanged, &session_, &SystemEvents::setX11ScreensAsleep);

        // The setting is kept in a field so that reduceMotion() answers without asking the session
        // again. On a change the field is written before the signal goes out, so a receiver that
        // calls reduceMotion() gets the new value.
        reduceMotion_ = session_.currentReduceMotion();
        connect(&session_, &SystemEvents::reduceMotionChanged, this, [this](bool reduce) {
            reduceMotion_ = reduce;
            emit accessibilityDisplayOptionsChanged();
        });
        connect(&session_, &SystemEvents::sessionResignedActive, this, &SystemNotices::sessionResignedActive);
        connect(&session_, &SystemEvents::sessionBecameActive, this, &SystemNotices::sessionBecameActive);
        connect(&session_, &SystemEvents::screensDidSleep, this, &SystemNotices::screensDidSleep);
        connect(&session_, &SystemEvents::screensDidWake, this, &SystemNotices::screensDidWake);
        connect(&session_, &SystemEvents::systemWillSleep, this, &SystemNotices::systemWillSleep);
        connect(&session_, &SystemEvents::systemDidWake, this, &SystemNotices::systemDidWake);
        connect(&session_, &SystemEvents::clockChanged, this, &SystemNotices::systemClockChanged);
        connect(&session_, &SystemEvents::timeZoneChanged, this, &SystemNotices::systemTimeZoneChanged);
        // The screen saver may already be on at this moment, so its present state is handed over
        // once by hand; the connection above brings the later changes.
        session_.setX11ScreensAsleep(root_.screenSaverActive());
        session_.start();
    }
    bool reduceMotion() const override { return reduceMotion_; }
    // The user works with the desktop's icons: the active window is the icon-drawing file manager's desktop
    // window (whose positions the stand-in serves), or belongs to the program answering for the icons.
    bool iconProgramIsFrontmost() const override {
        if (activeWindow_.isDesktop())
            return true;
        const std::optional<std::int32_t> active = activeWindow_.process();
        if (!active)
            return false;
        // Several running programs can be listed under this identifier; one whose process owns the
        // active window is enough. With no process known for that window the answer was already
        // no.
        for (const auto &finder : appleevents::runningApplications("com.apple.finder"))
            if (finder.processIdentifier == *active)
                return true;
        return false;
    }

private:
    // Mutable because the const query above asks it for the active window.
    mutable x11::ActiveWindow activeWindow_;
    RootEvents root_;
    SystemEvents session_;
    bool reduceMotion_ = false;
};

// A still of the scene without its moving actors: three frames minutes apart, each pixel the median of
// the three, so that an actor passing through a place in one of them is left out.
QCoro::Task<> drawSceneStill(SceneState state, std::filesystem::path file) {
    // Points times scale, rounded to whole pixels: 1366 points at a scale of 1.25 are 1707.5,
    // which gives 1708.
    const auto width = std::uint32_t(std::lround(state.size.width * state.scale));
    const auto height = std::uint32_t(std::lround(state.size.height * state.scale));
    SceneCanvas canvas(state);
    constexpr double times[] = {0, 301, 602};
    std::vector<std::vector<std::uint8_t>> frames;
    for (int slot = 0; slot < 3; ++slot) {
        auto drawing = canvas.drawFrame(slot, width, height, times[slot], async::CancellationToken());
        co_await std::move(drawing);
        // The frame is awaited before it is read. FramePixels only points at the pixels, so they
        // are copied out: four bytes a pixel with no gap between rows. The size_t cast comes first
        // so that the product is not computed in 32 bits.
        const FramePixels pixels = canvas.readFrame(slot)();
        frames.emplace_back(pixels.bgra, pixels.bgra + std::size_t(width) * height * 4);
    }
    // With four bytes a pixel QImage puts no padding at the end of a row, so the loop below can
    // run one index over the whole image.
    QImage still(int(width), int(height), QImage::Format_RGB32);
    std::uint8_t *out = still.bits(); // B, G, R, X bytes, as the frames
    for (std::size_t i = 0; i < frames[0].size(); ++i) {
        const int a = frames[0][i], b = frames[1][i], c = frames[2][i];
        // The sum less the smallest and the largest leaves the middle value. For 40, 200 and 44
        // that is 284 - 40 - 200 = 44, so the frame with the bright actor does not count. The sum
        // is an int and cannot overflow a byte. Each channel is chosen on its own.
        out[i] = std::uint8_t(a + b + c - std::min({a, b, c}) - std::max({a, b, c}));
    }
    // The exception reaches whoever awaits the task; drawIconProgramWallpaper catches this type,
    // logs it and leaves the wallpaper alone.
    if (!still.save(QString::fromStdString(file.string()), "PNG"))
        throw BeachFailure("The still of the scene could not be written to “" + file.string() + "”.");
}

} // namespace

// The QGuiApplication must exist before this call, since the notices connect to it and walk its
// screens while being made. The desktop reader keeps a reference to the finder, not a copy.
AppServices AppServices::system(FinderGeometry &finder) {
    AppServices services;
    services.uptime = [] {
        // On Linux this clock stands still while the system is suspended, which is why sleepAwake
        // below uses a different sleep.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    services.now = [] { return std::chrono::system_clock::now(); };
    services.calendar = [] { return std::make_unique<QtSceneCalendar>(); };
    services.screens = std::make_shared<QtScreenSource>();
    // This and makeDesktop return bare new objects; nothing here keeps or deletes them.
    services.makeRenderer = [] { return new SceneRenderer; };
    services.makeDesktop = [](const Display &display) { return new X11DesktopWindow(display); };
    services.plugins = &ScenePlugins::shared();
    services.gpuFailed = [] { return SceneGPU::sharedFailed(); };
    services.random = [] { return QRandomGenerator::system()->generate(); };
    services.appSupport = appSupportFolder();
    // Must be set before the store session below, whose TLS configuration is built from this path.
    // Without a bundle it stays empty.
    if (const auto bundle = Bundle::main())
        services.resources = bundle->path() / "Contents/Resources";
    services.sleepAwake = [](std::chrono::duration<double> duration, async::CancellationToken token) -> QCoro::Task<> {
        auto sleep = async::sleepCountingSuspend(duration, std::move(token));
        co_await std::move(sleep);
    };
    services.loginItem = LoginItem::mainApplication();
    services.notices = std::make_shared<LiveSystemNotices>();
    services.readDesktop = [&finder](Display display, bool refresh) { return finder.read(display, refresh); };
    services.shareDesktopWithIconProgram = [] {
        // On a worker: writing the setting waits for the settings service (up to a few tenths of a second),
        // which would hold up the first desktop frame. One write at a time, since each reads the list first.
        (void)QtConcurrent::run([] {
            static std::mutex writing;
            std::lock_guard lock(writing);
            // The desktop window's WM_CLASS, instance and class, as Qt sets them.
            const auto ignored = letNemoIgnoreDesktopWindows({"Veltrane", "veltrane"});
            if (ignored)
                log("desktop", "Nemo's ignored desktop handlers now hold Veltrane's window");
        });
    };
    services.iconProgramWallpaper = {
        .programOf = [](const std::string &windowClass) { return wallpaperProgramOfWindow(windowClass); },
        .read = [](const std::string &program) { return readWallpaperSetting(program); },
        .show = [](const std::string &program, const std::filesystem::path &picture) {
            return showWallpaperPicture(program, picture);
        },
        .restore = [](const std::map<std::string, std::string> &setting) { return restoreWallpaperSetting(setting); },
        .drawStill = drawSceneStill,
        .folder = cachesFolder(),
    };
    // One window list serves the samples of all displays; the lambda's copy of the pointer keeps
    // it alive after this function returns.
    auto windows = std::make_shared<x11::WindowList>();
    services.sampleCoverage = [windows](const Display &display) { return isDesktopCovered(display, *windows); };
    // Shared by finderInput and leftButtonHeld, so both ask the same counters.
    auto input = std::make_shared<x11::InputCounters>();
    services.finderInput = [input](bool watching) -> std::optional<FinderInputActivity> {
        // Watching is switched only when it really changes, and before the counts are read. A call
        // with false passes through here to stop it, then returns nothing.
        if (input->watching() != watching)
            input->setWatching(watching);
        // Without counters the result is empty, which checkTick takes as no input, so polling
        // keeps its ordinary pace.
        if (!watching || !input->available())
            return std::nullopt;
        const x11::InputCounters::Counts counts = input->counts();
        return FinderInputActivity{counts.clicks, counts.keys};
    };
    services.leftButtonHeld = [input] { return input->leftButtonHeld(); };
    // The store's session: the system's authorities, plus the development store's in a dev-store build.
    static UrlSession storeSession(storeTlsConfiguration(services.resources));
    // The session is a function-local static: it is made on the first call, with that call's
    // resources folder, and later calls hand out the same one. The pointer therefore stays valid
    // after this function returns.
    services.urlSession = &storeSession;
    return services;
}

} // namespace veltrane
