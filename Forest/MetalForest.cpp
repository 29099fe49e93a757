#include "Forest/MetalForest.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/Buffer.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane {
namespace {

constexpr double fadeDuration = 0.45; // seconds

bool parameterChanges(const SceneState &a, const SceneState &b, const std::string &key) {
    const auto x = a.parameters.find(key), y = b.parameters.find(key);
    const bool inA = x != a.parameters.end(), inB = y != b.parameters.end();
    return inA != inB || (inA && x->second != y->second);
}

std::function<double(Point)> distanceIn(const BeachField &field, Size size) {
    return [&field, size](Point p) { return field.distance(p, size); };
}

ForestWildlife wildlifeFor(const SceneState &state) {
    ForestWildlife wildlife(state.seed);
    wildlife.setClearings(state.icons, sceneUnit(state));
    return wildlife;
}

} // namespace

MetalForest::MetalForest(const SceneState &state, gpu::Device &device, const SceneResources &resources,
                         BufferMaker makeBuffer)
    : device_(&device), state_(state), artwork_(&ForestArtwork::shared(device, resources)),
      makeBuffer_(std::move(makeBuffer)), field_(state), previousField_(field_), wildlife_(state.seed) {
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

MetalForest::Plants MetalForest::makePlants(const std::vector<ForestSprite> &layout) const {
    if (layout.empty())
        return {};
    auto buffer = makeBuffer_(layout.size() * sizeof(ForestSprite), layout.data());
    if (!buffer)
        throw BeachFailure("Could not allocate the Forest sprites.");
    return {std::move(buffer), layout.size()};
}

double MetalForest::blend(double time) const {
    if (!morphStart_)
        return 1;
    const double p = std::clamp((time - *morphStart_) / fadeDuration, 0.0, 1.0);
    return p * p * (3 - 2 * p);
}

void MetalForest::apply(const SceneState &next, double time) {
    if (next == state_)
        return;
    const SceneState &old = state_;
    const bool sizeChanged = old.size != next.size;
    const bool seedChanged = old.seed != next.seed;
    const bool iconsChanged = old.icons != next.icons;
    const bool layoutChanged = sizeChanged || seedChanged || parameterChanges(old, next, "canopy") ||
                               parameterChanges(old, next, "undergrowth");
    const bool fieldChanged = sizeChanged || iconsChanged || parameterChanges(old, next, "distance");
    const bool still = next.motion == MotionPolicy::still;
    const double u = sceneUnit(next);
    const int atlasWidth = int(artwork_->trees->width()), atlasHeight = int(artwork_->trees->height());

    // Everything new is built first and committed together, so a failure leaves the old picture whole.
    if (fieldChanged) {
        BeachField field(next);
        auto texture = field.texture(*device_);
        BeachField previous = field;
        auto previousTexture = texture;
        std::optional<double> morphStart;
        double b = 1;
        const bool immediate = layoutChanged || !iconsChanged || next.motion != MotionPolicy::animate;
        if (!immediate) {
            const double running = blend(time);
            if (!morphStart_ || running >= 1) {
                previous = field_;
                previousTexture = fieldTexture_;
            } else {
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
        if (sizeChanged || seedChanged || still)
            wildlife = wildlifeFor(next);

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
        morphStart_.reset();
        previousField_ = field_;
        previousTexture_ = fieldTexture_;
        layout_ = std::move(layout);
        plants_ = std::move(plants.buffer);
        plantCount_ = plants.count;
        if (seedChanged)
            wildlife_ = wildlifeFor(next);
    } else if (still) {
        morphStart_.reset();
        previousField_ = field_;
        previousTexture_ = fieldTexture_;
    }
    state_ = next;
}

ForestUniforms MetalForest::uniforms(double time, double b) const {
    ForestUniforms values;
    values.width = float(state_.size.width);
    values.height = float(state_.size.height);
    values.time = float(time);
    values.blend = float(b);
    values.seedPhase = float(state_.seed % 997) * 0.071f;
    values.night = state_.daylight == SceneDaylight::night ? 1.0f : 0.0f;
    return values;
}

std::vector<ForestDraw> MetalForest::plan(double time) {
    double b = blend(time);
    if (morphStart_ && b == 1) {
        morphStart_.reset();
        previousField_ = field_;
        previousTexture_ = fieldTexture_;
    }
    const Size size = state_.size;
    const ForestWildlife::Distance distance = [&](Point p) {
        const double current = field_.distance(p, size);
        if (b >= 1)
            return current;
        const double previous = previousField_.distance(p, size);
        return previous + b * (current - previous);
    };
    std::vector<ForestWildlife::Pose> poses = wildlife_.poses(time, state_, distance);
    std::erase_if(poses, [](const ForestWildlife::Pose &pose) { return !(pose.opacity > 0); });
    return planFrame(layout_, plantCount_, poses, state_,
                     [this](const ForestTexture &texture) { return artwork_->size(texture); });
}

void MetalForest::encode(double time, gpu::RenderCommandEncoder &encoder) {
    const std::vector<ForestDraw> draws = plan(time);
    const double b = blend(time);
    const ForestUniforms values = uniforms(time, b);

    encoder.setRenderPipelineState(*artwork_->terrain);
    encoder.setFragmentBytes(&values, sizeof values, 0);
    encoder.setFragmentTexture(b < 1 ? previousTexture_.get() : fieldTexture_.get(), 0);
    encoder.setFragmentTexture(fieldTexture_.get(), 1);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);

    encoder.setRenderPipelineState(*artwork_->sprites);
    encoder.setVertexBytes(&values, sizeof values, 1);
    for (const ForestDraw &draw : draws) {
        const std::int32_t pass = draw.pass;
        encoder.setVertexBytes(&pass, sizeof pass, 2);
        encoder.setFragmentTexture(&artwork_->texture(draw.texture), 0);
        if (draw.sprites.empty()) {
            encoder.setVertexBuffer(plants_.get(), 0, 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, draw.count, draw.first);
        } else {
            encoder.setVertexBytes(draw.sprites.data(), draw.sprites.size() * sizeof(ForestSprite), 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(draw.sprites.size()));
        }
    }
}

} // namespace veltrane
