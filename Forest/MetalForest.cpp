/*
 * Draws the forest at a given time and keeps what it can between frames. The scene state yields a
 * distance field, a plant layout with its buffer, and the wildlife; apply replaces these when the
 * state changes and may start a fade between two fields. For each frame encode first calls plan,
 * which ends a finished fade and moves the animals. During a fade everything is drawn directly;
 * otherwise refreshLayers redraws the stale bands of two kept layers, and encode shows them and
 * draws again only around the animals. changedRegion depends on the frames that encode records.
 */
#include "Forest/MetalForest.hpp"

#include "Forest/ForestFireflies.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane {
namespace {

constexpr double fadeDuration = 0.45; // seconds

// The function holds the field by reference, so the field must stay alive and in place while it is
// used. Callers pass it straight to updateVisibility and move the field only afterwards.
std::function<double(Point)> distanceIn(const BeachField &field, Size size) {
    return [&field, size](Point p) { return field.distance(p, size); };
}

// Builds wildlife with no previous time, so its first poses call starts afresh instead of
// continuing the old walk. The spawn points are set here because the seed alone gives none.
ForestWildlife wildlifeFor(const SceneState &state) {
    ForestWildlife wildlife(state.seed);
    wildlife.setClearings(state.icons, sceneUnit(state));
    return wildlife;
}

} // namespace

// Both fields and both textures start out equal and no fade is running, so blend gives 1 from the
// first frame. Visibility is worked out before makePlants copies the layout into the buffer, and a
// failed allocation there throws out of the constructor.
MetalForest::MetalForest(const SceneState &state, gpu::Device &device, gpu::CommandQueue &queue,
                         const SceneResources &resources, BufferMaker makeBuffer)
    : device_(&device), queue_(&queue), state_(state), artwork_(&ForestArtwork::shared(device, resources)),
      makeBuffer_(std::move(makeBuffer)), field_(state), previousField_(field_), wildlife_(state.seed) {
    // The default maker captures this, so it works only while the object stays at its address.
    if (!makeBuffer_)
        makeBuffer_ = [this](std::size_t length, const void *bytes) { return device_->makeBuffer(length, bytes); };
    fieldTexture_ = field_.texture(device);
    previousTexture_ = fieldTexture_;
    layout_ = makeLayout(state, int(artwork_->trees->width()), int(artwork_->trees->height()));
    updateVisibility(layout_, distanceIn(field_, state.size), sceneUnit(state), false, 1);
    Plants plants = makePlants(layout_);
    plants_ = std::move(plants.buffer);
    plantCount_ = plants.count;
    wildlife_.setClearings(state.icons, sceneUnit(state));
}

// An empty layout returns early without asking for a zero-length buffer. A failed allocation
// throws, so apply must call this before it replaces any member.
MetalForest::Plants MetalForest::makePlants(const std::vector<ForestSprite> &layout) const {
    if (layout.empty())
        return {};
    auto buffer = makeBuffer_(layout.size() * sizeof(ForestSprite), layout.data());
    if (!buffer)
        throw BeachFailure("Could not allocate the Forest sprites.");
    return {std::move(buffer), layout.size()};
}

// Progress of the fade, eased at both ends: with a start at 10.0 s, 10.1125 s gives p = 0.25 and a
// result of 0.15625, and 10.225 s gives 0.5. Times before the start clamp to 0. At the end the
// formula gives exactly 1, which the equality test in plan relies on.
double MetalForest::blend(double time) const {
    if (!morphStart_)
        return 1;
    const double p = std::clamp((time - *morphStart_) / fadeDuration, 0.0, 1.0);
    return p * p * (3 - 2 * p);
}

BandSchedule MetalForest::groundSchedule() { return BandSchedule(2.0, 24); }

BandSchedule MetalForest::plantSchedule() { return BandSchedule(0.5, 12); }

// Three cases: a changed field rebuilds the field, the visibility and the buffer; a changed layout
// alone keeps the field; otherwise no geometry is rebuilt, and a running fade goes on unless
// motion is still. The flags are computed while state_ still holds the old values, because old is
// a reference to it.
void MetalForest::apply(const SceneState &next, double time) {
    if (next == state_)
        return;
    // Whatever changes, the kept layers are drawn again for the next frame.
    ground_.invalidate();
    plantLayer_.invalidate();
    stillDrawn_ = false;
    // The cells are worked out from the field and the state, so refreshLayers must make them again
    // at night. Clearing the recorded frames below leaves changedRegion without a starting frame
    // until encode has drawn one in the new state.
    fireflies_.reset();
    drawn_.clear();
    const SceneState &old = state_;
    const bool sizeChanged = old.size != next.size;
    const bool seedChanged = old.seed != next.seed;
    const bool iconsChanged = old.icons != next.icons;
    const bool layoutChanged = sizeChanged || seedChanged || !sameParameter(old, next, "canopy") ||
                               !sameParameter(old, next, "undergrowth");
    // Icons are absent from layoutChanged on purpose of the data flow: moving them leaves every
    // plant where it stands and changes only the field, so the old layout is copied and just its
    // visibility is worked out again.
    const bool fieldChanged = sizeChanged || iconsChanged || !sameParameter(old, next, "distance");
    const bool still = next.motion == MotionPolicy::still;
    const double u = sceneUnit(next);
    const int atlasWidth = int(artwork_->trees->width()), atlasHeight = int(artwork_->trees->height());

    // Everything new is built first and committed together, so a failure leaves the old picture whole.
    if (fieldChanged) {
        BeachField field(next);
        auto texture = field.texture(*device_);
        // Without a fade the previous field is simply the new one, so both ends of the blend
        // agree.
        BeachField previous = field;
        auto previousTexture = texture;
        std::optional<double> morphStart;
        double b = 1;
        // Only a change of icons fades, and only with animated motion and an unchanged layout. A
        // new distance parameter by itself takes effect at once.
        const bool immediate = layoutChanged || !iconsChanged || next.motion != MotionPolicy::animate;
        if (!immediate) {
            const double running = blend(time);
            // A fade may have run out without plan having cleared its start yet, so a finished one
            // counts as none and the new fade begins at the current field.
            if (!morphStart_ || running >= 1) {
                previous = field_;
                previousTexture = fieldTexture_;
            } else {
                // An interrupted fade is frozen where it stands and becomes the start of the next.
                // Interrupted at a blend of 0.5, the new fade begins halfway between the two old
                // fields, so the clearings do not jump. The blend reached also goes to
                // updateVisibility through b.
                previous = previousField_.mixed(field_, running);
                previousTexture = previous.texture(*device_);
                b = running;
            }
            morphStart = time;
        }
        std::vector<ForestSprite> layout = layoutChanged ? makeLayout(next, atlasWidth, atlasHeight) : layout_;
        updateVisibility(layout, distanceIn(field, next.size), u, morphStart.has_value(), b);
        Plants plants = makePlants(layout);
        std::optional<ForestWildlife> wildlife;
        // A new size or seed, or still motion, starts the animals over. A change of icons alone
        // keeps the walkers and replaces only their spawn points, further down.
        if (sizeChanged || seedChanged || still)
            wildlife = wildlifeFor(next);

        // From here the old members are overwritten. The mix above reads field_ and
        // previousField_, so these moves must stay below it.
        field_ = std::move(field);
        fieldTexture_ = std::move(texture);
        previousField_ = std::move(previous);
        previousTexture_ = std::move(previousTexture);
        morphStart_ = morphStart;
        layout_ = std::move(layout);
        plants_ = std::move(plants.buffer);
        plantCount_ = plants.count;
        if (wildlife)
            wildlife_ = std::move(*wildlife);
        else if (iconsChanged)
            wildlife_.setClearings(next.icons, u);
    } else if (layoutChanged) {
        std::vector<ForestSprite> layout = makeLayout(next, atlasWidth, atlasHeight);
        updateVisibility(layout, distanceIn(field_, next.size), u, false, 1);
        Plants plants = makePlants(layout);
        // The visibility above was computed for the current field without a fade, so a running
        // fade is ended here and both ends are set to that field.
        morphStart_.reset();
        previousField_ = field_;
        previousTexture_ = fieldTexture_;
        layout_ = std::move(layout);
        plants_ = std::move(plants.buffer);
        plantCount_ = plants.count;
        if (seedChanged)
            wildlife_ = wildlifeFor(next);
    } else if (still) {
        // With still motion a running fade ends at once instead of playing to its end.
        morphStart_.reset();
        previousField_ = field_;
        previousTexture_ = fieldTexture_;
    }
    state_ = next;
}

// The blend is a parameter rather than taken from the clock because the layers are drawn with a
// blend of 1, often at a band's own time instead of the frame's.
ForestUniforms MetalForest::uniforms(double time, double b) const {
    ForestUniforms values;
    values.width = float(state_.size.width);
    values.height = float(state_.size.height);
    values.time = float(time);
    values.blend = float(b);
    values.seedPhase = forestSeedPhase(state_);
    values.night = state_.daylight == SceneDaylight::night ? 1.0f : 0.0f;
    values.fireflyTimes = fireflyTimes(time);
    return values;
}

// Ends a fade that has run out, which also lets go of the older texture, then moves the real
// walkers to this time. Since it changes the wildlife, a look ahead must go through planWith on a
// copy.
std::vector<ForestDraw> MetalForest::plan(double time) {
    double b = blend(time);
    if (morphStart_ && b == 1) {
        morphStart_.reset();
        previousField_ = field_;
        previousTexture_ = fieldTexture_;
    }
    return planWith(wildlife_, time, b);
}

// Works on whichever wildlife it is given: the member for a real frame, a copy for a prediction.
std::vector<ForestDraw> MetalForest::planWith(ForestWildlife &wildlife, double time, double b) const {
    const Size size = state_.size;
    // During a fade the animals meet the same moving edge that is being drawn. With a previous
    // distance of 40, a current one of -10 and b = 0.25, the result is 27.5, so the point is still
    // outside the clearing.
    const ForestWildlife::Distance distance = [&](Point p) {
        const double current = field_.distance(p, size);
        if (b >= 1)
            return current;
        const double previous = previousField_.distance(p, size);
        return previous + b * (current - previous);
    };
    std::vector<ForestWildlife::Pose> poses = wildlife.poses(time, state_, distance);
    std::erase_if(poses, [](const ForestWildlife::Pose &pose) { return !(pose.opacity > 0); });
    return planFrame(layout_, plantCount_, poses, state_,
                     [this](const ForestTexture &texture) { return artwork_->size(texture); });
}

// The layers are drawn from the current field alone, so they cannot show a fade, and such frames
// are drawn directly.
bool MetalForest::drawsLayers(double time) const {
    return layered_ && blend(time) >= 1;
}

void MetalForest::drawGround(gpu::RenderCommandEncoder &encoder, const ForestUniforms &values) const {
    encoder.setRenderPipelineState(*artwork_->terrain);
    encoder.setFragmentBytes(&values, sizeof values, 0);
    encoder.setFragmentTexture(values.blend < 1 ? previousTexture_.get() : fieldTexture_.get(), 0);
    encoder.setFragmentTexture(fieldTexture_.get(), 1);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
}

bool MetalForest::night() const { return state_.daylight == SceneDaylight::night; }

// Draws just the run of fireflies that can reach the rows from top to bottom, given in points. The
// covered texture is the layer already shown beneath the glow. It also reads the still ground, so
// refreshLayers must have succeeded first.
void MetalForest::drawFireflies(gpu::RenderCommandEncoder &encoder, const ForestUniforms &values,
                                gpu::Texture &covered, double top, double bottom) const {
    if (!night() || !fireflies_)
        return;
    const FireflyRun run = fireflyRows(fireflies_->cells, state_, top, bottom);
    if (run.count == 0)
        return;
    encoder.setRenderPipelineState(*artwork_->fireflies);
    encoder.setVertexBuffer(fireflies_->buffer.get(), 0, 0);
    encoder.setVertexBytes(&values, sizeof values, 1);
    encoder.setFragmentBytes(&values, sizeof values, 0);
    encoder.setFragmentTexture(stillGround_.get(), 0);
    encoder.setFragmentTexture(&covered, 1);
    // An octagon around the glow's reach, as a strip of eight vertices.
    encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 8, std::uint32_t(run.count),
                           std::uint32_t(run.first));
}

// A draw without sprites of its own takes a range of the shared plant buffer through first and
// count; one with sprites carries them inline, and these may be plants or animals.
void MetalForest::drawPlan(gpu::RenderCommandEncoder &encoder, const std::vector<ForestDraw> &draws,
                           const ForestUniforms &values, bool movingOnly) const {
    static const ForestCropSlices whole = wholeCrops();
    encoder.setRenderPipelineState(*artwork_->sprites);
    encoder.setFragmentBytes(&values, sizeof values, 0);
    encoder.setVertexBytes(&values, sizeof values, 1);
    for (const ForestDraw &draw : draws) {
        // The plants' shadows lie in the ground layer, under everything else.
        const bool plants = draw.sprites.empty() || draw.sprites.front().traits[0] < 3;
        // Inside the animals' rectangles the ground layer already holds the plants' shadows, and
        // drawing them again would darken them twice. The plants themselves are kept, since they
        // must be interleaved with the animals in depth order.
        if (movingOnly && plants && draw.pass != 0)
            continue;
        const std::int32_t pass = draw.pass;
        encoder.setVertexBytes(&pass, sizeof pass, 2);
        // The cast shadow's quad is a trapezoid folded along its diagonal: slices would move the fold, so it
        // is drawn whole.
        const ForestCropSlices &slices = !trimmed_ || pass == 1 ? whole
                                         : pass == 0              ? artwork_->plantSlices
                                                                  : artwork_->shadowSlices;
        encoder.setVertexBytes(slices.data(), sizeof slices, 3);
        encoder.setFragmentTexture(&artwork_->texture(draw.texture), 0);
        encoder.setFragmentTexture(&artwork_->reducedTexture(draw.texture), 1);
        // Six vertices a slice: a trimmed plant draws every slice of its crop; a whole quad (a cast shadow,
        // any plant when untrimmed), an animal or a shadow ellipse one.
        if (draw.sprites.empty()) {
            const std::uint32_t vertices = trimmed_ && pass != 1 ? 6 * forestSlices : 6;
            encoder.setVertexBuffer(plants_.get(), 0, 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, vertices, draw.count, draw.first);
        } else {
            const std::uint32_t vertices = plants && trimmed_ && pass != 1 ? 6 * forestSlices : 6;
            encoder.setVertexBytes(draw.sprites.data(), draw.sprites.size() * sizeof(ForestSprite), 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, vertices, std::uint32_t(draw.sprites.size()));
        }
    }
}

// Brings both layers up to this time. It returns false when a texture, buffer, command buffer or
// pass cannot be had, and encode then draws the frame directly. It expects a finished fade,
// because it uses only the current field.
bool MetalForest::refreshLayers(double time, std::uint32_t width, std::uint32_t height) {
    if (!ground_.fit(*device_, width, height) || !plantLayer_.fit(*device_, width, height))
        return false;
    // A new texture holds no picture yet, so the still ground has to be drawn into it before a
    // ground band can read it.
    if (!stillGround_ || stillGround_->width() != width || stillGround_->height() != height) {
        stillGround_ = makeLayerTexture(*device_, width, height);
        stillDrawn_ = false;
        if (!stillGround_)
            return false;
    }
    if (night() && !fireflies_) {
        Fireflies made{fireflyCells(field_, state_), nullptr};
        // With no cells the record is still stored, with a null buffer, so the search is not
        // repeated on each frame.
        if (!made.cells.empty()) {
            made.buffer = device_->makeBuffer(made.cells.size() * sizeof(FireflyCell), made.cells.data());
            if (!made.buffer)
                return false;
        }
        fireflies_ = std::move(made);
    }
    const std::vector<int> groundStale = ground_.staleBands(time), plantsStale = plantLayer_.staleBands(time);
    if (groundStale.empty() && plantsStale.empty())
        return true;
    const auto commandBuffer = queue_->makeCommandBuffer();
    if (!commandBuffer)
        return false;
    // The plants alone: their shadows for the ground layer, themselves for the plants' layer.
    std::vector<ForestDraw> shadows, plants;
    // Planning with no poses leaves only plants. Pass 0 goes to the plants' layer and the other
    // passes to the ground layer.
    for (ForestDraw &draw : planFrame(layout_, plantCount_, {}, state_, [this](const ForestTexture &texture) {
             return artwork_->size(texture);
         }))
        (draw.pass == 0 ? plants : shadows).push_back(std::move(draw));

    // This pass comes first in the command buffer because the ground bands below sample its
    // texture. Later refreshes reuse it until the state or the size changes.
    if (!stillDrawn_) {
        const auto still = openLayerPass(*commandBuffer, stillGround_);
        if (!still)
            return false;
        const ForestUniforms values = uniforms(time, 1);
        still->setRenderPipelineState(*artwork_->groundStill);
        still->setFragmentBytes(&values, sizeof values, 0);
        still->setFragmentTexture(fieldTexture_.get(), 0);
        still->setFragmentTexture(fieldTexture_.get(), 1);
        still->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        still->endEncoding();
    }
    // A layer with no band to refresh opens no pass: on a device that draws on the processor each pass
    // costs its threads a round of waking, even with nothing in it.
    const double pointsWide = state_.size.width, pointsHigh = state_.size.height;
    if (!groundStale.empty()) {
        const auto ground = openLayerPass(*commandBuffer, ground_.texture());
        if (!ground)
            return false;
        for (const int band : groundStale) {
            // Each band is drawn at its own time from the schedule, so the uniforms are made per
            // band. The scissor is in pixels, while the rows that select the draws are in points.
            const ForestUniforms values = uniforms(ground_.schedule().bandTime(band, time), 1);
            ground->setScissorRect(ground_.schedule().pixels(band, width, height));
            ground->setRenderPipelineState(*artwork_->groundFlecks);
            ground->setFragmentBytes(&values, sizeof values, 0);
            ground->setFragmentTexture(stillGround_.get(), 0);
            ground->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
            const LayerRect rows = ground_.schedule().band(band, pointsWide, pointsHigh);
            drawPlan(*ground, drawsReaching(shadows, layout_, rows.top, rows.bottom), values, false);
            ground_.refreshed(band, time);
        }
        ground->endEncoding();
    }

    if (!plantsStale.empty()) {
        const auto planted = openLayerPass(*commandBuffer, plantLayer_.texture());
        if (!planted)
            return false;
        for (const int band : plantsStale) {
            const ForestUniforms values = uniforms(plantLayer_.schedule().bandTime(band, time), 1);
            planted->setScissorRect(plantLayer_.schedule().pixels(band, width, height));
            // The band starts as a copy of the ground, which replaces its old contents, and the
            // plants go on top. The ground pass must therefore come earlier in the same command
            // buffer.
            drawLayer(*planted, *artwork_->copy, *ground_.texture());
            const LayerRect rows = plantLayer_.schedule().band(band, pointsWide, pointsHigh);
            drawPlan(*planted, drawsReaching(plants, layout_, rows.top, rows.bottom), values, false);
            plantLayer_.refreshed(band, time);
        }
        planted->endEncoding();
    }
    commandBuffer->commit();
    // Set only after the commit: an early return above drops the encoded work, and the still
    // ground must then be drawn again next time.
    stillDrawn_ = true;
    return true;
}

// Collects the sprites carried inline, each with its bounds; draws from the shared plant buffer
// have none and add nothing.
std::vector<Actor> MetalForest::actors(const std::vector<ForestDraw> &draws) {
    std::vector<Actor> result;
    for (const ForestDraw &draw : draws)
        for (const ForestSprite &sprite : draw.sprites) {
            // Animals and their shadows are centred on their bounds; filtered edges reach a little further.
            const double x = std::abs(sprite.bounds[2]) / 2 + 2, y = std::abs(sprite.bounds[3]) / 2 + 2;
            // The width may be negative, hence the absolute value above. A centre of 100 and a
            // width of -40 give a reach of 22, so the bounds run from 78 to 122.
            result.push_back(Actor::of(sprite, {sprite.bounds[0] - x, sprite.bounds[1] - y, sprite.bounds[0] + x,
                                                sprite.bounds[1] + y}));
        }
    return result;
}

// Both encode and changedRegion must get their rectangles here, so that the reported region
// matches what is really drawn again.
std::vector<LayerRect> MetalForest::redrawnRects(const std::vector<Actor> &actors) {
    std::vector<LayerRect> rects;
    for (const Actor &actor : actors)
        rects.push_back(actor.bounds);
    return coveringRects(std::move(rects), 8);
}

// The plan is made before the path is chosen, so the animals move and a finished fade ends whether
// the frame is drawn from layers or directly.
void MetalForest::encode(double time, gpu::RenderCommandEncoder &encoder) {
    const std::vector<ForestDraw> draws = plan(time);
    const gpu::Texture &target = encoder.target();
    const std::uint32_t width = target.width(), height = target.height();
    if (!drawsLayers(time) || !refreshLayers(time, width, height)) {
        // A directly drawn frame leaves no record to compare with, so changedRegion gives no
        // answer from it.
        drawn_.clear();
        const ForestUniforms values = uniforms(time, blend(time));
        drawGround(encoder, values);
        drawPlan(encoder, draws, values, false);
        return;
    }
    const ForestUniforms now = uniforms(time, 1);
    const gpu::Region outer = encoder.scissorRect();
    // Pixels per point, taken from the width: a target 1600 pixels wide for 800 points gives 2,
    // and a clip starting at pixel row 300 then starts at point 150.
    const double scale = double(width) / state_.size.width;
    // The plants' layer and the fireflies' glow over it, in each rectangle the host redraws, with only the
    // fireflies that can reach that rectangle's rows.
    std::vector<gpu::Region> parts = encoder.clipRects();
    if (parts.empty())
        parts.push_back(outer);
    for (const gpu::Region &part : parts) {
        const gpu::Region clip = intersected(part, outer);
        if (clip.width == 0 || clip.height == 0)
            continue;
        encoder.setScissorRect(clip);
        drawLayer(encoder, *artwork_->show, *plantLayer_.texture());
        drawFireflies(encoder, now, *plantLayer_.texture(), clip.y / scale, (clip.y + clip.height) / scale);
    }
    std::vector<Actor> moving = actors(draws);
    // The rectangles are computed before the actors are moved into the record on the next line.
    const std::vector<LayerRect> redrawn = redrawnRects(moving);
    drawn_.drawn(time, std::move(moving));
    // Inside the animals' rectangles: the ground layer and the fireflies over it, then the animals and the
    // plants in depth order, each band at the time its layers show.
    const BandSchedule &schedule = plantLayer_.schedule();
    for (const LayerRect &rect : redrawn) {
        const gpu::Region pixels = pixelRegion(rect, scale, width, height);
        for (int band = 0; band < schedule.bands(); ++band) {
            const gpu::Region clip = intersected(intersected(pixels, schedule.pixels(band, width, height)), outer);
            if (clip.width == 0 || clip.height == 0)
                continue;
            encoder.setScissorRect(clip);
            // This covers the finished plants' layer inside the clip, so the fireflies, animals
            // and plants there all have to be drawn again over it.
            drawLayer(encoder, *artwork_->show, *ground_.texture());
            const LayerRect part = rect.intersected(schedule.band(band, state_.size.width, state_.size.height));
            drawFireflies(encoder, now, *ground_.texture(), part.top, part.bottom);
            // The plants use the band's time rather than the frame's, so they match the plants'
            // layer at the rectangle's edges.
            drawPlan(encoder, drawsReaching(draws, layout_, part.left, part.top, part.right, part.bottom),
                     uniforms(schedule.bandTime(band, time), 1), true);
        }
    }
    encoder.setScissorRect(outer);
}

// Finds what differs between a recorded frame and another time, as fractions of the canvas. No
// value means the change cannot be bounded; an empty list means nothing changed.
std::optional<std::vector<VeltraneSceneRect>> MetalForest::changedRegion(double fromTime, double toTime,
                                                                         std::size_t capacity) const {
    const std::vector<Actor> *from = drawn_.at(fromTime);
    if (!from || !drawsLayers(toTime) || (night() && !fireflies_))
        return std::nullopt;
    if (fromTime == toTime)
        return std::vector<VeltraneSceneRect>{};
    std::vector<Actor> next;
    if (const std::vector<Actor> *to = drawn_.at(toTime)) {
        next = *to;
    } else {
        // The animals where the next frame will put them: a copy walks as the frame will.
        ForestWildlife wildlife = wildlife_;
        // A blend of 1 is right because drawsLayers has already ruled out a fade at this time. The
        // real walkers stay put, so the coming frame takes the same step itself.
        next = actors(planWith(wildlife, toTime, 1));
    }
    std::vector<LayerRect> rects = changedActors(*from, next);
    const bool moved = !rects.empty();
    // By night every firefly lit at either time that stepped in between: its glow wanders and blinks.
    if (night())
        for (const LayerRect &lit : changedFireflies(fireflies_->cells, state_, fromTime, toTime))
            rects.push_back(lit);
    const double width = state_.size.width, height = state_.size.height;
    const BandSchedule &plants = plantLayer_.schedule(), &ground = ground_.schedule();
    // A plant band counts only if its layer shows something different at the two times, so most of
    // the swaying costs nothing between its steps.
    for (int band = 0; band < plants.bands(); ++band)
        if (plantLayer_.changes(band, fromTime, toTime))
            rects.push_back(plants.band(band, width, height));
    // The ground layer shows through only inside the rectangles redrawn around the animals, which may show a
    // later ground than the plants' layer holds: all of them when they move, else where the ground changed.
    const std::vector<LayerRect> before = redrawnRects(*from), after = redrawnRects(next);
    // Both the old and the new rectangles count: the old ones must be covered by the plants' layer
    // again, and the new ones receive the animals.
    for (const std::vector<LayerRect> *frame : {&before, &after})
        for (const LayerRect &redrawn : *frame) {
            if (moved) {
                rects.push_back(redrawn);
                continue;
            }
            for (int band = 0; band < ground.bands(); ++band)
                if (ground_.changes(band, fromTime, toTime))
                    rects.push_back(redrawn.intersected(ground.band(band, width, height)));
        }
    // With no room for a rectangle, a change cannot be reported, but an unchanged canvas still
    // gives an empty list.
    if (capacity == 0 && !rects.empty())
        return std::nullopt;
    return canvasFractions(coveringRects(std::move(rects), capacity), state_.size);
}

} // namespace veltrane
