#pragma once
// What a scene keeps between frames so that a frame draws only what moves: layers in textures of the
// drawable's size, remade when the state changes, and slow layers (drifting water, swaying plants) that are
// refreshed one horizontal band a frame on a timetable that depends on the time alone. With the rectangles
// the moving actors cover in the last frames drawn, a scene can say where two frames differ.
//
// Main thread only, as every scene call.

#include "SceneSDK/SceneMetal.hpp"
#include "SceneSDK/SceneState.hpp"
#include "SceneSDK/VeltraneSceneV1.h"
#include "platform/gpu/GpuTypes.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane::gpu {
class CommandBuffer;
class CommandQueue;
class Device;
class RenderCommandEncoder;
class RenderPipelineState;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

// A rectangle in points, y down; empty when it has no area.
struct LayerRect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return !(right > left && bottom > top); }
    bool intersects(const LayerRect &other) const;
    LayerRect united(const LayerRect &other) const;
    LayerRect intersected(const LayerRect &other) const;
    double area() const { return empty() ? 0 : (right - left) * (bottom - top); }
};

// The axis-aligned bounds of a sprite as the sprite pipeline draws it (rotation included), grown by `margin`.
LayerRect spriteBounds(const BeachSprite &sprite, double margin);

// At most `capacity` rectangles covering all of `rects`: overlapping ones are joined where their union adds
// no area, then the pair whose union adds least area, until few enough remain. Empty rectangles are dropped.
std::vector<LayerRect> coveringRects(std::vector<LayerRect> rects, std::size_t capacity);

// Points to fractions of a canvas of `size` points, clipped to it; rectangles outside it are dropped.
std::vector<VeltraneSceneRect> canvasFractions(const std::vector<LayerRect> &rects, Size size);

// The pixels of a rectangle in points on a target `scale` pixels a point, rounded outward and clipped to
// `width` × `height`.
gpu::Region pixelRegion(const LayerRect &rect, double scale, std::uint32_t width, std::uint32_t height);

// The pixels two regions share (empty: width or height 0).
gpu::Region intersected(const gpu::Region &a, const gpu::Region &b);

// A slow layer's timetable: the picture is cut into `bands` horizontal bands and band k shows the scene at
// its latest refresh slot (k + m·bands)·period/bands at or before the time. At one band a frame, the whole
// layer is remade every `period` seconds, no frame redraws more than a band, and what a frame shows
// depends on its time alone, never on which frames were drawn before.
class BandSchedule {
public:
    BandSchedule(double period, int bands) : period_(period), bands_(bands) {}
    int bands() const { return bands_; }
    double period() const { return period_; }
    // The time band `band` shows at `time`.
    double bandTime(int band, double time) const;
    // Band `band` of a canvas `height` points tall (full width `width`).
    LayerRect band(int band, double width, double height) const;
    // The pixel rows of band `band` in a drawable `width` × `height` pixels (bands meet without gap or overlap).
    gpu::Region pixels(int band, std::uint32_t width, std::uint32_t height) const;

private:
    double period_;
    int bands_;
};

// A layer texture of the drawable's size and the time each band last showed.
class SlowLayer {
public:
    explicit SlowLayer(BandSchedule schedule) : schedule_(schedule) {}

    const BandSchedule &schedule() const { return schedule_; }
    // Makes the texture (BGRA, render target and shader read) at `width` × `height` unless it has that size
    // already; a new texture shows nothing yet. False when the device cannot make it.
    bool fit(gpu::Device &device, std::uint32_t width, std::uint32_t height);
    // Every band must be drawn again (a new state).
    void invalidate();
    // The bands that do not show `time` yet, top to bottom.
    std::vector<int> staleBands(double time) const;
    void refreshed(int band, double time);
    // Whether band `band` shows different times at `from` and `to` (always after invalidate).
    bool changes(int band, double from, double to) const;
    const std::shared_ptr<gpu::Texture> &texture() const { return texture_; }

private:
    BandSchedule schedule_;
    std::shared_ptr<gpu::Texture> texture_;
    std::vector<std::optional<double>> shown_;
};

// A texture of `width` × `height` pixels that render passes draw into and shaders read; null when the device
// cannot make it.
std::shared_ptr<gpu::Texture> makeLayerTexture(gpu::Device &device, std::uint32_t width, std::uint32_t height,
                                               gpu::PixelFormat format = gpu::PixelFormat::bgra8Unorm);

// A pass into `layer` that keeps what it holds outside the rectangles drawn.
std::shared_ptr<gpu::RenderCommandEncoder> openLayerPass(gpu::CommandBuffer &commandBuffer,
                                                         const std::shared_ptr<gpu::Texture> &layer);

// Draws `layer` over the encoder's target with the scene's copy pipeline (the "layerCopyFragment" function).
void drawLayer(gpu::RenderCommandEncoder &encoder, gpu::RenderPipelineState &copy, gpu::Texture &layer);

// One moving actor of a frame: its 64-byte instance record as drawn and the rectangle (points) it covers.
struct Actor {
    std::array<float, 16> record{};
    LayerRect bounds;

    template <typename Sprite> static Actor of(const Sprite &sprite, const LayerRect &bounds) {
        static_assert(sizeof(Sprite) == sizeof(record), "an actor's record is one 64-byte sprite");
        Actor actor;
        std::memcpy(actor.record.data(), &sprite, sizeof record);
        actor.bounds = bounds;
        return actor;
    }
};

// Where two frames' actors differ: both rectangles of each actor drawn otherwise, when the frames hold as
// many actors; every rectangle of both frames when they do not.
std::vector<LayerRect> changedActors(const std::vector<Actor> &from, const std::vector<Actor> &to);

// The moving actors of the last few frames drawn, by frame time.
class ActorHistory {
public:
    void drawn(double time, std::vector<Actor> actors);
    void clear() { frames_.clear(); }
    // The actors of the frame drawn at `time`, or nothing when no such frame is remembered.
    const std::vector<Actor> *at(double time) const;

private:
    struct Frame {
        double time;
        std::vector<Actor> actors;
    };
    std::deque<Frame> frames_;
};

} // namespace veltrane
