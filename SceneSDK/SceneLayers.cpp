/*
 * Works out which parts of a canvas must be redrawn and keeps the textures and frame records that
 * this depends on. A BandSchedule maps a time to one slot per band; SlowLayer remembers the slot
 * each band last showed and reports the bands that are behind, and the caller draws those and then
 * calls refreshed. ActorHistory holds the actors of recent frames, and changedActors turns two
 * such lists into rectangles. Those can go through coveringRects to limit their number, then
 * canvasFractions for the host or pixelRegion for a target.
 */
#include "SceneSDK/SceneLayers.hpp"

#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane {

bool LayerRect::intersects(const LayerRect &other) const { return !intersected(other).empty(); }

// An empty side is skipped rather than merged, since a default rectangle at 0,0 would otherwise
// stretch the union to the origin.
LayerRect LayerRect::united(const LayerRect &other) const {
    if (empty())
        return other;
    if (other.empty())
        return *this;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

// Rectangles that do not meet give right below left or bottom below top, which empty() reports as
// empty; intersects relies on that. Rectangles that only share an edge count as not intersecting.
LayerRect LayerRect::intersected(const LayerRect &other) const {
    return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom)};
}

LayerRect spriteBounds(const BeachSprite &sprite, double margin) {
    // Absolute values are needed because cos and sin may be negative and a flipped sprite has a
    // negative height. A 40 × 20 sprite turned a quarter (cos 0, sin 1) gets half extents 10 and
    // 20 before the margin.
    const double c = std::abs(sprite.pose[0]), s = std::abs(sprite.pose[1]);
    const double w = std::abs(sprite.bounds[2]) / 2, h = std::abs(sprite.bounds[3]) / 2;
    const double x = w * c + h * s + margin, y = w * s + h * c + margin;
    return {sprite.bounds[0] - x, sprite.bounds[1] - y, sprite.bounds[0] + x, sprite.bounds[1] + y};
}

std::vector<LayerRect> coveringRects(std::vector<LayerRect> rects, std::size_t capacity) {
    std::erase_if(rects, [](const LayerRect &rect) { return rect.empty(); });
    // Join overlapping rectangles whose union costs no more than both.
    for (bool joined = true; joined;) {
        // Each join restarts the search, because the grown rectangle may now overlap one already
        // passed over. Squares of side 10 shifted by 5 sideways join (150 against 200); shifted by
        // 5 both ways they stay apart (225 against 200).
        joined = false;
        for (std::size_t i = 0; i < rects.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < rects.size() && !joined; ++j)
                if (rects[i].intersects(rects[j]) &&
                    rects[i].united(rects[j]).area() <= rects[i].area() + rects[j].area()) {
                    rects[i] = rects[i].united(rects[j]);
                    rects.erase(rects.begin() + std::ptrdiff_t(j));
                    joined = true;
                }
    }
    // Still too many, so the cheapest pair is merged each round, even when the two lie apart and
    // the union covers unchanged area. As j is greater than i, erasing j leaves index i valid.
    while (rects.size() > capacity && rects.size() > 1) {
        std::size_t bestI = 0, bestJ = 1;
        double bestGrowth = INFINITY;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const double growth = rects[i].united(rects[j]).area() - rects[i].area() - rects[j].area();
                if (growth < bestGrowth) {
                    bestGrowth = growth;
                    bestI = i;
                    bestJ = j;
                }
            }
        rects[bestI] = rects[bestI].united(rects[bestJ]);
        rects.erase(rects.begin() + std::ptrdiff_t(bestJ));
    }
    if (rects.size() > capacity)
        rects.clear(); // capacity 0
    return rects;
}

std::vector<VeltraneSceneRect> canvasFractions(const std::vector<LayerRect> &rects, Size size) {
    std::vector<VeltraneSceneRect> fractions;
    const LayerRect canvas{0, 0, size.width, size.height};
    for (const LayerRect &rect : rects) {
        // Clipping comes before the division, so the width is that of the visible part: on a 200 ×
        // 100 canvas, x from 50 to 250 becomes left 0.25 and width 0.75. An empty canvas drops
        // every rectangle here, before any division by zero.
        const LayerRect inside = rect.intersected(canvas);
        if (inside.empty())
            continue;
        fractions.push_back({float(inside.left / size.width), float(inside.top / size.height),
                             float((inside.right - inside.left) / size.width),
                             float((inside.bottom - inside.top) / size.height)});
    }
    return fractions;
}

gpu::Region pixelRegion(const LayerRect &rect, double scale, std::uint32_t width, std::uint32_t height) {
    // Clamps while still a double, because converting a negative or too large double to an
    // unsigned integer is undefined.
    const auto clamped = [](double value, std::uint32_t limit) {
        return std::uint32_t(std::clamp(value, 0.0, double(limit)));
    };
    // Left and top round down, right and bottom round up, so a partly covered pixel is included:
    // at scale 2, x from 10.3 to 12.1 becomes pixels 20 to 25.
    const std::uint32_t left = clamped(std::floor(rect.left * scale), width);
    const std::uint32_t top = clamped(std::floor(rect.top * scale), height);
    const std::uint32_t right = clamped(std::ceil(rect.right * scale), width);
    const std::uint32_t bottom = clamped(std::ceil(rect.bottom * scale), height);
    return {left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

gpu::Region intersected(const gpu::Region &a, const gpu::Region &b) {
    const std::uint32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const std::uint32_t right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    // The sides are unsigned, so regions that do not meet must be caught before subtracting or the
    // width would wrap to a huge number.
    return {left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

double BandSchedule::bandTime(int band, double time) const {
    // Bands are staggered by period/bands. With period 8 and 4 bands, band 1 has slots 2, 10, 18:
    // time 9 gives 2 and time 10 gives 10.
    const double offset = period_ * band / bands_;
    return std::floor((time - offset) / period_) * period_ + offset;
}

gpu::Region BandSchedule::pixels(int band, std::uint32_t width, std::uint32_t height) const {
    // Each band's bottom is the same expression as the next band's top, so rounding leaves no gap:
    // 10 rows in 4 bands split at 0, 2, 5, 7, 10. The 64-bit product keeps a tall target from
    // overflowing.
    const auto top = std::uint32_t(std::uint64_t(height) * std::uint32_t(band) / std::uint32_t(bands_));
    const auto bottom = std::uint32_t(std::uint64_t(height) * std::uint32_t(band + 1) / std::uint32_t(bands_));
    return {0, top, width, bottom - top};
}

LayerRect BandSchedule::band(int band, double width, double height) const {
    return {0, height * band / bands_, width, height * (band + 1) / bands_};
}

bool SlowLayer::fit(gpu::Device &device, std::uint32_t width, std::uint32_t height) {
    if (texture_ && texture_->width() == width && texture_->height() == height)
        return true;
    // Reached on the first call, on a new size and after a failed creation, as texture_ is then
    // null. The band times are dropped with the old texture, since the new one holds none of its
    // pixels.
    texture_ = makeLayerTexture(device, width, height);
    invalidate();
    return texture_ != nullptr;
}

void SlowLayer::invalidate() { shown_.assign(std::size_t(schedule_.bands()), std::nullopt); }

std::vector<int> SlowLayer::staleBands(double time) const {
    std::vector<int> stale;
    // A band without a time compares unequal to any slot, so it is stale. Exact comparison works
    // because refreshed stores the result of the same bandTime calculation.
    for (int band = 0; band < schedule_.bands(); ++band)
        if (shown_.empty() || shown_[std::size_t(band)] != schedule_.bandTime(band, time))
            stale.push_back(band);
    return stale;
}

// Call once the band has been drawn for `time`; `band` must lie in 0 to bands − 1, as it is not
// checked. The slot is stored, not `time` itself, so the band stays current until its next slot.
void SlowLayer::refreshed(int band, double time) {
    if (shown_.empty())
        invalidate();
    shown_[std::size_t(band)] = schedule_.bandTime(band, time);
}

bool SlowLayer::changes(int band, double from, double to) const {
    if (shown_.empty() || !shown_[std::size_t(band)])
        return true;
    return schedule_.bandTime(band, from) != schedule_.bandTime(band, to);
}

std::shared_ptr<gpu::Texture> makeLayerTexture(gpu::Device &device, std::uint32_t width, std::uint32_t height,
                                               gpu::PixelFormat format) {
    gpu::TextureDescriptor descriptor;
    descriptor.format = format;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.storage = gpu::StorageMode::privateStorage;
    descriptor.usage = gpu::shaderRead | gpu::renderTarget;
    return device.makeTexture(descriptor);
}

std::shared_ptr<gpu::RenderCommandEncoder> openLayerPass(gpu::CommandBuffer &commandBuffer,
                                                         const std::shared_ptr<gpu::Texture> &layer) {
    gpu::RenderPassDescriptor pass;
    pass.colorTexture = layer;
    // Loading is what lets one band be redrawn alone; clearing would wipe the others.
    pass.loadAction = gpu::LoadAction::load;
    return commandBuffer.makeRenderCommandEncoder(pass);
}

void drawLayer(gpu::RenderCommandEncoder &encoder, gpu::RenderPipelineState &copy, gpu::Texture &layer) {
    encoder.setRenderPipelineState(copy);
    encoder.setFragmentTexture(&layer, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

std::vector<LayerRect> changedActors(const std::vector<Actor> &from, const std::vector<Actor> &to) {
    std::vector<LayerRect> rects;
    // Actors are matched by index, so both frames must list them in the same order. With unequal
    // counts an index may no longer mean the same actor, hence every rectangle is taken.
    const bool paired = from.size() == to.size();
    for (std::size_t i = 0; i < std::max(from.size(), to.size()); ++i) {
        if (paired && from[i].record == to[i].record)
            continue;
        if (i < from.size())
            rects.push_back(from[i].bounds);
        if (i < to.size())
            rects.push_back(to[i].bounds);
    }
    return rects;
}

void ActorHistory::drawn(double time, std::vector<Actor> actors) {
    // A frame drawn again at the same time replaces its earlier record, so at() has one match at
    // most and the four places go to distinct times.
    std::erase_if(frames_, [&](const Frame &frame) { return frame.time == time; });
    frames_.push_back({time, std::move(actors)});
    while (frames_.size() > 4)
        frames_.pop_front();
}

// The time must be the very double given to drawn. The pointer leads into the history, so do not
// keep it across a call to drawn or clear.
const std::vector<Actor> *ActorHistory::at(double time) const {
    for (const Frame &frame : frames_)
        if (frame.time == time)
            return &frame.actors;
    return nullptr;
}

} // namespace veltrane
