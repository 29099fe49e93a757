#include "Beach/MetalBeach.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/RenderPipelineState.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>

namespace veltrane {
namespace {

constexpr double morphDuration = 0.45;

std::future<std::shared_ptr<gpu::RenderPipelineState>> makeTerrain(gpu::Device &device,
                                                                    const SceneResources &resources) {
    const auto bytes = resources.bytes("default.shaderlib");
    if (!bytes)
        throw BeachFailure("The Beach scene’s shader library is missing.");
    std::string error;
    const auto functions =
        gpu::parseShaderLibrary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), &error);
    if (!functions)
        throw BeachFailure("The Beach scene’s shader library is damaged: " + error);
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.library = std::make_shared<gpu::Library>(*functions);
    descriptor.vertexFunction = "sceneVertex";
    descriptor.fragmentFunction = "beachFragment";
    descriptor.colorFormat = gpu::PixelFormat::bgra8Unorm;
    // Compiled on a thread of its own while the constructor draws the artwork and shapes the field.
    return std::async(std::launch::async, [&device, descriptor] {
        std::string error;
        auto pipeline = device.makeRenderPipelineState(descriptor, &error);
        if (!pipeline)
            throw BeachFailure(error);
        return pipeline;
    });
}

beach::BeachArtwork::Resources resourceReader(const SceneResources &resources) {
    return [resources](const std::string &name) { return resources.bytes(name); };
}

bool sameDistance(const SceneState &a, const SceneState &b) {
    const auto x = a.parameters.find("distance"), y = b.parameters.find("distance");
    const bool hasX = x != a.parameters.end(), hasY = y != b.parameters.end();
    return hasX == hasY && (!hasX || x->second == y->second);
}

bool samePalms(const SceneState &a, const SceneState &b) {
    const auto x = a.parameters.find("palms"), y = b.parameters.find("palms");
    const bool hasX = x != a.parameters.end(), hasY = y != b.parameters.end();
    return hasX == hasY && (!hasX || x->second == y->second);
}

} // namespace

MetalBeach::MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources)
    : MetalBeach(state, gpu, resources, makeTerrain(gpu.device, resources)) {}

MetalBeach::MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources,
                       std::future<std::shared_ptr<gpu::RenderPipelineState>> terrain)
    : device_(gpu.device), spritePipeline_(gpu.spritePipeline), caustics_(gpu.caustics),
      artwork_(beach::BeachArtwork::shared(gpu.device, gpu.queue, resourceReader(resources))), state_(state),
      firstField_(state), field_(firstField_), firstTexture_(field_.texture(gpu.device)), fieldTexture_(firstTexture_),
      travelers_(makeTravelers(state.seed)) {
    terrain_ = terrain.get();
    placeArtwork();
}

double MetalBeach::morphProgress(double time) const {
    if (!morphStart_)
        return 1;
    double s = (time - *morphStart_) / morphDuration;
    s = std::isnan(s) ? 1 : std::clamp(s, 0.0, 1.0);
    return s * s * (3 - 2 * s);
}

void MetalBeach::apply(const SceneState &state, double time) {
    if (state == state_)
        return;
    const bool sameSize = state.size == state_.size, sameSeed = state.seed == state_.seed;
    const bool sameIcons = state.icons == state_.icons;
    if (sameSize && sameSeed && sameIcons && sameDistance(state, state_)) {
        const bool replace = !samePalms(state, state_);
        state_ = state;
        if (replace)
            placeArtwork();
        return;
    }

    // Everything new is built first; nothing changes until all of it exists.
    BeachField newField(state);
    std::shared_ptr<gpu::Texture> newTexture = newField.texture(device_);
    const bool jump = !sameSize || !sameSeed || sameIcons || state.motion != MotionPolicy::animate;
    if (jump) {
        firstField_ = newField;
        firstTexture_ = newTexture;
        morphStart_.reset();
    } else {
        const double progress = morphProgress(time);
        if (!morphStart_ || progress >= 1) {
            firstField_ = std::move(field_);
            firstTexture_ = std::move(fieldTexture_);
        } else {
            // Freeze the half-finished picture and morph on from it.
            BeachField frozen = firstField_.mixed(field_, progress);
            std::shared_ptr<gpu::Texture> frozenTexture = frozen.texture(device_);
            firstField_ = std::move(frozen);
            firstTexture_ = std::move(frozenTexture);
        }
        morphStart_ = time;
    }
    field_ = std::move(newField);
    fieldTexture_ = std::move(newTexture);

    state_ = state;
    if (!sameSize || !sameSeed)
        travelers_ = makeTravelers(state.seed);
    placeArtwork();
}

void MetalBeach::placeArtwork() {
    reefSprites_ = beach::placeReefs(state_, field_);
    landSprites_ = beach::placeLand(state_, field_);
}

double MetalBeach::settle(double time) {
    const double blend = morphProgress(time);
    if (morphStart_ && blend == 1) {
        morphStart_.reset();
        firstField_ = field_;
        firstTexture_ = fieldTexture_;
    }
    return blend;
}

std::vector<BeachSprite> MetalBeach::frameSprites(double time) {
    const double blend = settle(time);
    std::vector<BeachSprite> sprites = reefSprites_;
    const double u = beach::sceneUnit(state_.size);
    for (const beach::LandSprite &land : landSprites_) {
        if (blend >= 1) {
            sprites.push_back(land.sprite);
            continue;
        }
        // Land sprites fade as the coast retreats under them; fully there 9u inside the land.
        const double first = firstField_.distance(land.foot, state_.size);
        const double d = first + blend * (field_.distance(land.foot, state_.size) - first);
        const double k = (-d / u - 3) / 6;
        if (!(k > 0))
            continue;
        BeachSprite faded = land.sprite;
        faded.pose[2] *= float(std::min(k, 1.0));
        sprites.push_back(faded);
    }
    const auto moving = beach::movingArtwork(travelers_, state_, {firstField_, field_, blend}, time);
    sprites.insert(sprites.end(), moving.begin(), moving.end());
    return sprites;
}

void MetalBeach::encode(double time, gpu::RenderCommandEncoder &encoder) {
    const std::vector<BeachSprite> sprites = frameSprites(time);
    const double blend = morphProgress(time);

    SpriteUniforms uniforms;
    uniforms.viewport = {float(state_.size.width), float(state_.size.height)};
    uniforms.time = float(time);
    uniforms.blend = float(blend);
    uniforms.extra = {float(beach::parameter(state_, "variation", 34)), float(beach::parameter(state_, "width", 260)),
                      float(beach::parameter(state_, "clear", 110)), float(double(state_.seed % 997) * 0.071)};

    encoder.setRenderPipelineState(*terrain_);
    encoder.setFragmentBytes(&uniforms, sizeof uniforms, 0);
    encoder.setFragmentTexture(firstTexture_.get(), 0);
    encoder.setFragmentTexture(fieldTexture_.get(), 1);
    encoder.setFragmentTexture(&caustics_, 2);
    encoder.setFragmentTexture(artwork_.texture().get(), 3);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);

    if (sprites.empty())
        return;
    encoder.setRenderPipelineState(spritePipeline_);
    encoder.setVertexBytes(uniforms.viewport.data(), sizeof uniforms.viewport, 1);
    encoder.setFragmentTexture(artwork_.texture().get(), 0);
    encoder.setFragmentTexture(firstTexture_.get(), 1);
    encoder.setFragmentTexture(fieldTexture_.get(), 2);
    for (std::size_t start = 0; start < sprites.size(); start += maxSpritesPerDraw) {
        const std::size_t count = std::min(maxSpritesPerDraw, sprites.size() - start);
        encoder.setVertexBytes(sprites.data() + start, count * sizeof(BeachSprite), 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(count));
    }
}

} // namespace veltrane
