#pragma once
// One live picture of a scene: the newest scene state, the MetalScene that draws it, the scene clock and the
// frame pacing. The application object keeps up to three (desktop, candidate, preview), the export sheet one.
// A DesktopSurface or a SceneView shows it: the host reads `picture()` on `pictureChanged()` and tells the
// renderer through `setPresence()` whether it is seen.
//
// Pacing: at most one pending draw request, at most two frames on the GPU, at most two drawables. Animate
// states draw on a 1/24 s frame timer plus once per state change; still states once per change; suspended
// states not at all (the first frame is made whatever the motion). The scene clock starts at 0.7 s and runs
// only while the state animates. On a device that draws on the processor, the timer never draws behind a
// frame still on the GPU (a tick that finds one starts its frame when it completes, FrameSlots), and the
// rate stays what one core sustains (FramePacing): only every few ticks when frames cost more than that.
// The renderer's log says once when a faster rate was tried and failed (a rate lowered by the costly first
// frames alone is no news).
//
// Main thread only. GPU news reaches it through queued calls that hold it weakly (QPointer), so a renderer
// may be closed, or handed to deleteLater(), from inside its own callbacks. Delete it with deleteLater().

#include "SceneSDK/SceneState.hpp"
#include "Veltrane/host/SceneRendering.hpp"
#include "Veltrane/store/ScenePlugin.hpp"

#include <QImage>
#include <QObject>
#include <QRegion>
#include <QSizeF>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltrane::gpu {
class Drawable;
class ImageLayer;
struct PresentedFrame;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

class MetalScene;

// Frame pixels of a state: the offscreen first frame truncates size × scale, the drawable rounds it (halves
// away from zero); both are at least 1 by 1.
struct PixelSize {
    std::uint32_t width = 1, height = 1;
    friend bool operator==(const PixelSize &, const PixelSize &) = default;
};
PixelSize firstFramePixels(const SceneState &state);
PixelSize drawablePixels(const SceneState &state);

// Brings `picture` up to a frame the image layer handed over: a whole frame becomes the picture (its bytes
// shared, not copied); a partial one is copied into it where it changed. Returns the pixels that changed;
// nothing when a partial frame is of another size than the picture (which then stays as it was).
std::optional<QRegion> takePresentedFrame(QImage &picture, const gpu::PresentedFrame &frame);

// What a host that shows a picture of `picture` pixels scaled to `bounds` repaints for `change`: each
// rectangle scaled and rounded outward, one more on every side when scaled (smooth scaling reads the
// neighbours).
QRegion shownChange(const QRegion &change, QSize picture, QSizeF bounds);

// The frame timer's deadlines, in seconds of uptime, lie on one grid 1/24 s apart from the timer's start, so
// timers that can only wait whole milliseconds do not drift. Missed ticks are skipped; a deadline never lies
// more than one interval ahead of `now`.
constexpr double frameInterval = 1.0 / 24.0;
double nextFrameDeadline(double previous, double now);
// Whole milliseconds until `deadline`, rounded up, at least 0.
int millisecondsUntil(double deadline, double now);

// How many frame-timer ticks lie between two frames on a device that draws on the processor: the fewest that
// keep the process within one core. It measures the load (processor seconds the whole process spends per
// second) over the spans between frames, smoothed over about half a second and over about a sixth. Above one
// core over half a second, or above burstLoad over a sixth, the rate drops at once (to half at most), each
// frame taken to cost what it costs now: a spell of a few costlier frames does not lower a rate one core
// sustains. It rises again at once when frames would fit in 0.8 of a core even costing what they cost now.
// Otherwise it only may fit: much of a scene's work follows the clock, not the frames (slow layers
// refreshed on a timetable, the distance actors travel between two frames), so a faster rate costs less per
// frame than the slower one measured. Such a rate is tried half a second after the rate last dropped or was
// tried, so a costly moment (a new state, start-up, one slow frame) lowers the rate only briefly; a trial
// that takes more than one core doubles the wait before the next.
class FramePacing {
public:
    // One span between two frames' starts: the processor seconds the whole process spent in it and its
    // length in seconds.
    void record(double processorSeconds, double seconds);
    int ticks() const { return ticks_; }
    // Frames a second at the current number of ticks.
    double rate() const { return 1.0 / (ticks_ * frameInterval); }
    // A faster rate, tried after a wait of `trialHolds` or more, took more than one core: the current one is
    // what one core sustains.
    bool fasterRateFailed() const { return fasterFailed_; }

    // Seconds a rate holds before a faster one that only may fit is tried, at first and at most.
    static constexpr double shortestWait = 0.5, longestWait = 64;
    // Seconds a faster rate on trial must hold within one core to be kept (the wait is then the shortest
    // again).
    static constexpr double trialHolds = 2;
    // The load over a sixth of a second that lowers the rate at once, whatever the longer average says.
    static constexpr double burstLoad = 1.25;

private:
    double load_ = 0, steady_ = 0;
    bool measured_ = false;
    int ticks_ = 1;
    // Seconds since the rate last dropped or was tried, and the wait before the next trial.
    double held_ = 0;
    double wait_ = shortestWait;
    // The current rate is a trial that has not held for the shortest wait yet.
    bool trying_ = false;
    bool fasterFailed_ = false;
};

// When the frame timer's frames start on a device that draws on the processor. A tick starts a frame unless
// one is still in flight (never two at once: they would finish together and the host would show only the
// second); the frame that tick missed starts when the one in flight completes, if that is less than half an
// interval (1/48 s) after the tick. So a frame a little longer than the interval delays the next instead of
// costing it, and the time from one tick to the next never holds more than one frame the timer started.
class FrameSlots {
public:
    // A tick at `now` (seconds of uptime); `busy`: a frame is in flight. True: start a frame now.
    bool tick(double now, bool busy);
    // The last frame in flight completed at `now`. True: start the frame the last tick missed, now.
    bool completed(double now);

private:
    std::optional<double> missed_;
};

class SceneRenderer : public SceneRendering {
    Q_OBJECT

public:
    // What the renderer draws with; tests replace single parts. Empty members take the real ones.
    struct Environment {
        // Seconds of system uptime (a monotonic clock).
        std::function<double()> uptime;
        // Hands news from a GPU completion thread to the main thread (called on that thread; must be
        // thread-safe). The real one posts a queued call.
        std::function<void(std::function<void()>)> fromGPU;
        // Makes the hosted scene of a state (may throw BeachFailure). The real one makes a MetalScene with
        // the shared plug-in store and GPU.
        std::function<std::unique_ptr<MetalScene>(const SceneState &, const std::optional<ScenePlugin> &)> makeScene;
        // The next free drawable of the renderer's layer, or null.
        std::function<std::shared_ptr<gpu::Drawable>(gpu::ImageLayer &)> nextDrawable;
        // Processor seconds this process has used (every thread), for the pacing on a CPU device.
        std::function<double()> processorSeconds;
    };

    // With no plug-in, the renderer draws the installed plug-in of its state's theme.
    explicit SceneRenderer(std::optional<ScenePlugin> plugin = std::nullopt, Environment environment = {},
                           QObject *parent = nullptr);
    ~SceneRenderer() override;

    void update(const SceneState &state) override;
    // Also stops the timer and the pending draw, drops the scene and tells its host to let go of it.
    void close() override;
    // Its host is in a window and that window is seen.
    bool isVisibleInWindow() const override { return presence_.inWindow && presence_.visible; }
    // The image layer's spare frame buffers.
    void releaseSpareMemory() override;

    bool hasFrame() const { return hasFrame_; }
    bool isClosed() const { return closed_; }
    bool isReadying() const { return readying_; }
    // The failure that closed the renderer (its sentence).
    const std::optional<std::string> &lastError() const { return lastError_; }
    const std::optional<SceneState> &latest() const { return latest_; }
    // Scene time now, in seconds.
    double sceneTime() const;
    int framesInFlight() const { return inFlight_; }
    // A state has not been drawn into a drawable yet.
    bool needsFrame() const { return needsFrame_; }
    // The frame timer runs (the latest state animates).
    bool isAnimating() const { return frameTimer_.isActive(); }

    // What the host shows: the offscreen first frame, then every presented frame (state pixels; the host
    // scales it to its bounds). Null before the first frame.
    const QImage &picture() const { return picture_; }
    // The part of `picture()` that differs from the picture before it (state pixels): the whole picture
    // after the first frame or a change of size, empty when nothing changed.
    const QRegion &pictureChange() const { return pictureChange_; }
    // Frame-timer ticks between two animated frames (1: every tick, 24 frames a second).
    int ticksPerFrame() const { return pacing_.ticks(); }

    // Where the host is: its bounds, whether it is in a window and whether that window is seen (exposed,
    // not fully obscured). Frames are drawn only while bounds are not empty and both flags hold; a state left
    // undrawn is drawn as soon as the host is seen again. A change of either flag emits visibilityChanged().
    struct Presence {
        QSizeF bounds;
        bool inWindow = false;
        bool visible = false;
        bool seen() const { return bounds.width() > 0 && bounds.height() > 0 && inWindow && visible; }
        friend bool operator==(const Presence &, const Presence &) = default;
    };
    void setPresence(const Presence &presence);
    const Presence &presence() const { return presence_; }

signals:
    void pictureChanged();
    // The renderer closed: its host lets go of it.
    void closed();

private:
    void requestDraw();
    void draw();
    void drawFirstFrame(double time);
    void firstFrameFinished(bool completed, const std::shared_ptr<gpu::Texture> &texture);
    void frameCompleted(bool completed, const std::optional<gpu::PresentedFrame> &frame);
    bool drawsOnCPU() const;
    void fail(const std::string &message);
    void armFrameTimer(double now);
    void frameTick();
    // A frame of the timer on a device that draws on the processor, and its span for the pacing.
    void drawPacedFrame(double now);
    std::unique_ptr<MetalScene> makeScene();

    Environment environment_;
    std::optional<ScenePlugin> plugin_;
    std::optional<SceneState> latest_;
    std::unique_ptr<MetalScene> scene_;
    std::optional<Theme> sceneTheme_;
    std::unique_ptr<gpu::ImageLayer> surface_;
    // Frames read back by the layer on the GPU thread, picked up by the same frame's completion.
    std::shared_ptr<struct PresentedFrames> presented_;
    QTimer frameTimer_;
    double nextDeadline_ = 0;
    // Retries a still state whose draw found no drawable.
    QTimer drawableRetry_;
    bool drawPending_ = false;
    std::uint64_t drawSerial_ = 0;
    int inFlight_ = 0;
    bool hasFrame_ = false;
    bool readying_ = false;
    bool closed_ = false;
    bool needsFrame_ = true;
    double clock_ = 0.7;
    std::optional<double> runningSince_;
    std::optional<std::string> lastError_;
    QImage picture_;
    QRegion pictureChange_;
    FramePacing pacing_;
    FrameSlots slots_;
    // Processor seconds and uptime at the start of the last frame the timer drew, while the timer keeps
    // drawing.
    struct TickStart {
        double processor, uptime;
    };
    std::optional<TickStart> lastTick_;
    bool toldPacing_ = false;
    Presence presence_;
};

} // namespace veltrane
