#include "Veltrane/host/SceneRenderer.hpp"

#include "platform/async/Resumer.hpp"
#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/log/Log.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/ImageLayer.hpp"
#include "platform/gpu/Texture.hpp"

#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace veltrane {

struct PresentedFrames {
    std::mutex mutex;
    std::optional<gpu::PresentedFrame> latest;
};

namespace {

// Frames further apart than this (seconds) keep no spare frame buffers between them.
constexpr double spareFrameGap = 1.0;

// Beyond any texture a device makes; keeps the conversion to pixels defined for absurd states.
constexpr double largestSide = 1 << 20;

std::uint32_t pixels(double value) { return std::uint32_t(std::clamp(value, 1.0, largestSide)); }

double clockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}


} // namespace

std::optional<QRegion> takePresentedFrame(QImage &picture, const gpu::PresentedFrame &frame) {
    if (frame.whole) {
        // The frame's bytes become the picture's, shared rather than copied.
        auto *bytes = new std::shared_ptr<std::vector<std::uint8_t>>(frame.bgra);
        picture = QImage((*bytes)->data(), int(frame.width), int(frame.height), int(frame.width) * 4,
                         QImage::Format_RGB32,
                         [](void *owned) { delete static_cast<std::shared_ptr<std::vector<std::uint8_t>> *>(owned); },
                         bytes);
        picture.setColorSpace(sceneColorSpace());
        return QRegion(picture.rect());
    }
    if (picture.size() != QSize(int(frame.width), int(frame.height)))
        return std::nullopt;
    // scanLine() copies a picture that others still share first, so what they hold stays as it was.
    QRegion patched;
    const std::uint8_t *from = frame.bgra ? frame.bgra->data() : nullptr;
    for (const gpu::Region &region : frame.regions) {
        const std::size_t rowBytes = std::size_t(region.width) * 4;
        for (std::uint32_t row = 0; row < region.height; ++row, from += rowBytes)
            std::memcpy(picture.scanLine(int(region.y + row)) + std::size_t(region.x) * 4, from, rowBytes);
        patched += QRect(int(region.x), int(region.y), int(region.width), int(region.height));
    }
    return patched;
}

QRegion shownChange(const QRegion &change, QSize picture, QSizeF bounds) {
    if (picture.isEmpty())
        return {};
    const double sx = bounds.width() / picture.width(), sy = bounds.height() / picture.height();
    // Smooth scaling reads one neighbour on each side.
    const int margin = sx == 1 && sy == 1 ? 0 : 1;
    QRegion region;
    for (const QRect &rect : change) {
        const int left = int(std::floor(rect.x() * sx)), top = int(std::floor(rect.y() * sy));
        const int right = int(std::ceil((rect.x() + rect.width()) * sx));
        const int bottom = int(std::ceil((rect.y() + rect.height()) * sy));
        region += QRect(left - margin, top - margin, right - left + 2 * margin, bottom - top + 2 * margin);
    }
    return region;
}

PixelSize firstFramePixels(const SceneState &state) {
    return {pixels(std::trunc(state.size.width * state.scale)), pixels(std::trunc(state.size.height * state.scale))};
}

PixelSize drawablePixels(const SceneState &state) {
    // std::round takes halves away from zero.
    return {pixels(std::round(state.size.width * state.scale)), pixels(std::round(state.size.height * state.scale))};
}

double nextFrameDeadline(double previous, double now) {
    double next = previous + frameInterval;
    if (next <= now)
        next = previous + std::ceil((now - previous) / frameInterval) * frameInterval;
    if (next > now + frameInterval)
        next = now + frameInterval; // the clock went back
    return next;
}

void FramePacing::record(double processorSeconds, double seconds) {
    if (!(seconds > 0))
        return;
    const double load = processorSeconds / seconds;
    // Smoothed over about a sixth of a second (four ticks) and over about half a second (twelve), however
    // long the span.
    load_ += (load - load_) * (measured_ ? 1 - std::exp(-seconds * 6) : 1);
    steady_ += (load - steady_) * (measured_ ? 1 - std::exp(-seconds * 2) : 1);
    measured_ = true;
    held_ += seconds;
    // A rise that surely fits does not restart the wait for a trial: a costly moment's drop comes back
    // within the shortest wait.
    const auto change = [this](int ticks, bool restart) {
        ticks_ = ticks;
        if (restart)
            held_ = 0;
    };
    // Above one core over half a second, or well above it over a sixth. A scene's frames cost more or less
    // as its slow layers refresh bands that hold more or less, and a spell of a few costlier frames under
    // a rate that one core sustains must not lower it: the rate would flap and the motion judder.
    if (steady_ > 1 || load_ > burstLoad) {
        // Each frame taken to cost what it costs now; at most half the rate at a time, so a burst of work
        // that does not follow the frames (start-up, another thread) does not stretch the next spans.
        const double now = std::max(load_, steady_);
        const int needed = std::min(2 * ticks_, std::max(ticks_ + 1, int(std::ceil(ticks_ * now - 1e-6))));
        if (trying_) {
            // Quick trials fail while a costly spell (a new state, start-up) lasts; news only once they
            // are this far apart.
            fasterFailed_ = fasterFailed_ || wait_ >= trialHolds;
            wait_ = std::min(wait_ * 2, longestWait);
        }
        trying_ = false;
        load_ *= double(ticks_) / needed;
        steady_ = load_; // what came before was at the faster rate
        change(needed, true);
        return;
    }
    if (trying_ && held_ >= trialHolds) {
        trying_ = false;
        wait_ = shortestWait;
    }
    if (ticks_ == 1)
        return;
    // The load at one frame a tick if frames kept their cost.
    const double kept = ticks_ * load_;
    if (const int sure = std::max(1, int(std::ceil(kept / 0.8 - 1e-6))); sure < ticks_) {
        trying_ = false;
        change(sure, false);
    } else if (held_ >= wait_) {
        trying_ = true;
        change(ticks_ - 1, true);
    }
}

bool FrameSlots::tick(double now, bool busy) {
    missed_.reset();
    if (busy)
        missed_ = now;
    return !busy;
}

bool FrameSlots::completed(double now) {
    const std::optional<double> missed = std::exchange(missed_, std::nullopt);
    return missed && now - *missed < frameInterval / 2;
}

int millisecondsUntil(double deadline, double now) {
    return std::max(0, int(std::ceil((deadline - now) * 1000.0 - 1e-9)));
}

SceneRenderer::SceneRenderer(std::optional<ScenePlugin> plugin, Environment environment, QObject *parent)
    : SceneRendering(parent), environment_(std::move(environment)), plugin_(std::move(plugin)),
      presented_(std::make_shared<PresentedFrames>()) {
    if (!environment_.uptime)
        environment_.uptime = [] { return clockSeconds(CLOCK_MONOTONIC); };
    if (!environment_.processorSeconds)
        environment_.processorSeconds = [] { return clockSeconds(CLOCK_PROCESS_CPUTIME_ID); };
    if (!environment_.fromGPU)
        environment_.fromGPU = [](std::function<void()> work) { async::postToMainThread(std::move(work)); };
    if (!environment_.makeScene)
        environment_.makeScene = [](const SceneState &state, const std::optional<ScenePlugin> &plugin) {
            return std::make_unique<MetalScene>(state, plugin);
        };
    if (!environment_.nextDrawable)
        environment_.nextDrawable = [](gpu::ImageLayer &layer) { return layer.nextDrawable(); };
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, &SceneRenderer::frameTick);
    drawableRetry_.setSingleShot(true);
    drawableRetry_.setTimerType(Qt::PreciseTimer);
    drawableRetry_.setInterval(millisecondsUntil(frameInterval, 0));
    connect(&drawableRetry_, &QTimer::timeout, this, &SceneRenderer::requestDraw);
}

SceneRenderer::~SceneRenderer() = default;

double SceneRenderer::sceneTime() const {
    return runningSince_ ? clock_ + (environment_.uptime() - *runningSince_) : clock_;
}

void SceneRenderer::update(const SceneState &state) {
    if (closed_ || (latest_ && *latest_ == state))
        return;
    const double now = environment_.uptime();
    const bool animate = state.motion == MotionPolicy::animate;
    if (!animate && runningSince_) {
        clock_ += now - *runningSince_;
        runningSince_.reset();
    } else if (animate && !runningSince_) {
        runningSince_ = now;
    }
    latest_ = state;
    needsFrame_ = true;
    if (!animate) {
        frameTimer_.stop();
    } else if (!frameTimer_.isActive()) {
        lastTick_.reset(); // a still spell is no frame's cost
        armFrameTimer(now);
    }
    requestDraw();
}

void SceneRenderer::armFrameTimer(double now) {
    nextDeadline_ = now + frameInterval;
    frameTimer_.start(millisecondsUntil(nextDeadline_, now));
}

void SceneRenderer::frameTick() {
    if (closed_ || !latest_ || latest_->motion != MotionPolicy::animate)
        return;
    const double now = environment_.uptime();
    const bool onCPU = drawsOnCPU();
    nextDeadline_ = nextFrameDeadline(nextDeadline_, now) + (onCPU ? (pacing_.ticks() - 1) * frameInterval : 0);
    frameTimer_.start(millisecondsUntil(nextDeadline_, now));
    if (!onCPU) {
        draw();
        return;
    }
    // A frame still in flight: this one waits for it (the span goes on), or for the next tick.
    if (slots_.tick(now, inFlight_ > 0))
        drawPacedFrame(now);
}

void SceneRenderer::drawPacedFrame(double now) {
    const int before = inFlight_;
    const TickStart start{environment_.processorSeconds(), now};
    draw();
    if (inFlight_ == before) {
        // Nothing drawn (the host unseen, no drawable): the next span starts afresh, idle time is no cost.
        lastTick_.reset();
        return;
    }
    if (lastTick_) {
        pacing_.record(start.processor - lastTick_->processor, start.uptime - lastTick_->uptime);
        if (pacing_.fasterRateFailed() && !toldPacing_) {
            toldPacing_ = true;
            char rate[64];
            std::snprintf(rate, sizeof rate, "%.1f", pacing_.rate());
            log("renderer", std::string("the graphics device draws on the processor; frames held at ") + rate +
                                " a second, what one core sustains");
        }
    }
    lastTick_ = start;
}

bool SceneRenderer::drawsOnCPU() const {
    return scene_ && scene_->gpu().device() && scene_->gpu().device()->runsOnCPU();
}

void SceneRenderer::setPresence(const Presence &presence) {
    const bool wasSeen = presence_.seen();
    const bool changed = presence_.inWindow != presence.inWindow || presence_.visible != presence.visible;
    presence_ = presence;
    if (!wasSeen && presence_.seen() && hasFrame_ && needsFrame_)
        requestDraw();
    if (changed)
        emit visibilityChanged();
}

void SceneRenderer::requestDraw() {
    if (closed_ || drawPending_)
        return;
    drawPending_ = true;
    const std::uint64_t serial = ++drawSerial_;
    // Queued on this object: dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this, serial] {
            if (!drawPending_ || serial != drawSerial_)
                return; // cancelled by close()
            drawPending_ = false;
            draw();
        },
        Qt::QueuedConnection);
}

std::unique_ptr<MetalScene> SceneRenderer::makeScene() {
    scene_.reset(); // the old scene object goes first
    sceneTheme_.reset();
    auto scene = environment_.makeScene(*latest_, plugin_);
    sceneTheme_ = latest_->theme;
    return scene;
}

void SceneRenderer::draw() {
    if (!latest_ || closed_ || readying_ || inFlight_ > 1)
        return;
    const double time = sceneTime();
    if (!hasFrame_) {
        drawFirstFrame(time);
        return;
    }
    if (latest_->motion == MotionPolicy::suspended || (latest_->motion == MotionPolicy::still && !needsFrame_))
        return;
    if (!presence_.seen())
        return; // needsFrame stays: drawn once the host is seen again

    std::shared_ptr<gpu::Drawable> drawable;
    try {
        if (!scene_ || sceneTheme_ != latest_->theme)
            scene_ = makeScene();
        scene_->content().apply(*latest_, time);
        const PixelSize size = drawablePixels(*latest_);
        surface_->setDrawableSize(size.width, size.height);
        drawable = environment_.nextDrawable(*surface_);
        if (!drawable) {
            // Not a failure. A still state would otherwise wait for the next state: try again shortly
            // (frames in flight also ask again when they complete; animate states have the timer).
            if (latest_->motion == MotionPolicy::still)
                drawableRetry_.start();
            return;
        }
        QPointer<SceneRenderer> self(this);
        auto fromGPU = environment_.fromGPU;
        auto presented = presented_;
        scene_->render(drawable->texture(), drawable, time,
                       [self, fromGPU, presented](const gpu::CommandBuffer &buffer) {
                           const bool completed = buffer.status() == gpu::CommandBufferStatus::completed;
                           std::optional<gpu::PresentedFrame> frame;
                           {
                               std::lock_guard lock(presented->mutex);
                               frame = std::move(presented->latest);
                               presented->latest.reset();
                           }
                           fromGPU([self, completed, frame = std::move(frame)] {
                               if (self)
                                   self->frameCompleted(completed, frame);
                           });
                       });
    } catch (const std::exception &error) {
        fail(error.what());
        return;
    }
    ++inFlight_;
    needsFrame_ = false;
}

void SceneRenderer::drawFirstFrame(double time) {
    try {
        scene_ = makeScene();
        if (!surface_) {
            // The layer reads each finished frame back before its drawable is free again; that frame's
            // completion (same thread, right after) takes it to the main thread.
            auto presented = presented_;
            surface_ = std::make_unique<gpu::ImageLayer>(scene_->gpu().device(), [presented](gpu::PresentedFrame frame) {
                std::lock_guard lock(presented->mutex);
                presented->latest = std::move(frame);
            });
        }
        const PixelSize size = firstFramePixels(*latest_);
        auto texture = scene_->gpu().makeFrameTexture(size.width, size.height);
        readying_ = true;
        QPointer<SceneRenderer> self(this);
        auto fromGPU = environment_.fromGPU;
        scene_->render(texture, nullptr, time, [self, fromGPU, texture](const gpu::CommandBuffer &buffer) {
            const bool completed = buffer.status() == gpu::CommandBufferStatus::completed;
            fromGPU([self, completed, texture] {
                if (self)
                    self->firstFrameFinished(completed, texture);
            });
        });
    } catch (const std::exception &error) {
        readying_ = false;
        fail(error.what());
    }
}

void SceneRenderer::firstFrameFinished(bool completed, const std::shared_ptr<gpu::Texture> &texture) {
    if (closed_)
        return;
    readying_ = false;
    if (!completed) {
        fail("The graphics device failed to draw the first frame.");
        return;
    }
    try {
        picture_ = makeFrameImage(*texture);
    } catch (const std::exception &error) {
        fail(error.what());
        return;
    }
    hasFrame_ = true;
    pictureChange_ = QRegion(picture_.rect());
    emit pictureChanged();
    QPointer<SceneRenderer> self(this);
    if (onFrame)
        onFrame();
    if (self && !closed_)
        requestDraw();
}

void SceneRenderer::frameCompleted(bool completed, const std::optional<gpu::PresentedFrame> &frame) {
    if (closed_)
        return;
    --inFlight_;
    if (!completed) {
        fail("The graphics device failed to draw the frame.");
        return;
    }
    if (frame) {
        if (auto change = takePresentedFrame(picture_, *frame)) {
            pictureChange_ = std::move(*change);
            emit pictureChanged();
        } else {
            surface_->sendWholeFrame(); // a change to a picture of another size
        }
    }
    // Frames more than a second apart (held back while the process is busy, or a scene standing still)
    // keep no spare buffers between them: after a long gap the next frame is often whole, and the layer
    // would hold a whole frame's buffers for nothing in the meantime.
    if (surface_ && latest_ &&
        (latest_->motion != MotionPolicy::animate || nextDeadline_ - environment_.uptime() > spareFrameGap))
        surface_->releaseSpareBuffers();
    // A still state that arrived while two frames were in flight is drawn now; animate states are picked up
    // by the timer, and on the processor by a tick this frame made wait.
    if (needsFrame_ && latest_ && latest_->motion == MotionPolicy::still)
        requestDraw();
    else if (inFlight_ == 0 && isAnimating() && drawsOnCPU()) {
        if (const double now = environment_.uptime(); slots_.completed(now))
            drawPacedFrame(now);
    }
}

void SceneRenderer::releaseSpareMemory() {
    if (surface_)
        surface_->releaseSpareBuffers();
}

void SceneRenderer::fail(const std::string &message) {
    lastError_ = message;
    log("renderer", message);
    auto failure = std::move(onFailure);
    close();
    // Last: the owner may let go of this renderer from inside it.
    if (failure)
        failure();
}

void SceneRenderer::close() {
    if (closed_)
        return;
    closed_ = true;
    frameTimer_.stop();
    drawableRetry_.stop();
    drawPending_ = false;
    ++drawSerial_;
    scene_.reset();
    sceneTheme_.reset();
    onFrame = nullptr;
    onFailure = nullptr;
    emit closed();
}

} // namespace veltrane
