/*
 * Turns a scene state into Metal draws, either as one whole picture or as a kept slow layer with
 * the moving creatures drawn over it. Construction gathers atlas, coast and pipelines in start,
 * then places the still sprites. From then on apply swaps in new states and encode draws frames.
 * encode takes the whole-picture path while a morph runs, when layering is off or when the layers
 * cannot be refreshed; both paths read the same pair of fields, first and current, which are equal
 * outside a morph. The actors recorded by the layered path are what changedRegion later compares,
 * so a frame drawn whole clears that record.
 */
#include "Beach/MetalBeach.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/CommandBuffer.hpp"
#include "platform/gpu/CommandQueue.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <future>
#include <optional>

namespace veltrane {
namespace {

// In the same unit as the times given to apply and encode. It is the divisor in morphProgress, so
// it must stay above zero.
constexpr double morphDuration = 0.45;

// Throws for a missing library and for one that does not parse, the latter with the parser's own
// text. start catches either and holds it back until the atlas and the coast have had their turn
// to fail.
std::shared_ptr<gpu::Library> shaderLibrary(const SceneResources &resources) {
    const auto bytes = resources.bytes("default.shaderlib");
    if (!bytes)
        throw BeachFailure("The Beach scene’s shader library is missing.");
    std::string error;
    const auto functions =
        gpu::parseShaderLibrary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), &error);
    if (!functions)
        throw BeachFailure("The Beach scene’s shader library is damaged: " + error);
    return std::make_shared<gpu::Library>(*functions);
}

// A full-target pipeline of the scene's library drawing `fragment`.
std::shared_ptr<gpu::RenderPipelineState> makePipeline(gpu::Device &device,
                                                       const std::shared_ptr<gpu::Library> &library,
                                                       const char *fragment,
                                                       gpu::PixelFormat format = gpu::PixelFormat::bgra8Unorm) {
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.library = library;
    descriptor.vertexFunction = "sceneVertex";
    descriptor.fragmentFunction = fragment;
    // Has to equal the format of the texture the pipeline draws into. The default suits the layer
    // and the frame, while the inputs pipeline must ask for rgba8Unorm because inputs_ is made in
    // that format.
    descriptor.colorFormat = format;
    std::string error;
    auto pipeline = device.makeRenderPipelineState(descriptor, &error);
    if (!pipeline)
        throw BeachFailure(error);
    return pipeline;
}

// Creatures cover a little more than their quads where edges are filtered.
constexpr double actorMargin = 2;

// The returned function holds its own copy of the resources, so it does not depend on the argument
// staying alive.
beach::BeachArtwork::Resources resourceReader(const SceneResources &resources) {
    return [resources](const std::string &name) { return resources.bytes(name); };
}

} // namespace

// Where the device draws on the processor, the driver compiles each pipeline once more for the textures and
// target of its first draw, at that draw, one after another on the queue's thread: the first frame would
// wait for all of it. These draws ask for the same compilations as the first frame's (the layer's inputs and
// bands with their still sprites, the copy of the layer and the moving sprites over it) on stand-ins, so the
// driver does that work while the atlas is still being drawn. Nothing reads what they draw; a failure here
// costs only the head start.
std::shared_ptr<gpu::CommandBuffer> MetalBeach::compileAhead(const SceneGPUObjects &gpu,
                                                             gpu::RenderPipelineState &inputs,
                                                             gpu::RenderPipelineState &layer,
                                                             gpu::RenderPipelineState &copy) {
    // The driver compiles a draw's shaders for the formats it reads and writes, whether each side is a power
    // of two and whether it has mipmaps, never for its size. The first frame's inputs, layer and scene
    // textures are as large as the screen and the coast texture is 768 × 432 (sides no power of two); the
    // atlas is 1024 wide, not a power of two high, and mipmapped.
    const auto field = makeLayerTexture(gpu.device, 3, 3, gpu::PixelFormat::rg8Unorm);
    // The formats here repeat those refreshLayers uses: rgba8Unorm for the inputs and the default
    // for the layer. If one changes there it must change here too, or the driver compiles variants
    // that the first frame does not use.
    const auto inputsTarget = makeLayerTexture(gpu.device, 3, 3, gpu::PixelFormat::rgba8Unorm);
    const auto layerTarget = makeLayerTexture(gpu.device, 3, 3);
    const auto sceneTarget = makeLayerTexture(gpu.device, 3, 3);
    gpu::TextureDescriptor atlasDescriptor;
    atlasDescriptor.format = gpu::PixelFormat::bgra8Unorm;
    // Four is a power of two and six is not, which matches the atlas in both respects at a tiny
    // size.
    atlasDescriptor.width = 4;
    atlasDescriptor.height = 6;
    atlasDescriptor.mipmapped = true;
    atlasDescriptor.storage = gpu::StorageMode::privateStorage;
    const auto atlas = gpu.device.makeTexture(atlasDescriptor);
    const auto commandBuffer = gpu.queue.makeCommandBuffer();
    // With anything missing nothing is encoded, and the null result leaves the destructor with
    // nothing to wait for.
    if (!field || !inputsTarget || !layerTarget || !sceneTarget || !atlas || !commandBuffer)
        return nullptr;
    const SpriteUniforms values{};
    const std::array<float, 2> viewport = {1, 1};
    const BeachSprite sprite{};
    // Binds the same slots as drawSprites: the sprite and viewport as vertex data 0 and 1, then
    // the atlas and the two fields as fragment textures 0, 1 and 2. Keep the two in step. The
    // fragment values in slot 0 are left to the caller, as they are there.
    const auto drawSprite = [&](gpu::RenderCommandEncoder &encoder) {
        encoder.setRenderPipelineState(gpu.spritePipeline);
        encoder.setVertexBytes(viewport.data(), sizeof viewport, 1);
        encoder.setFragmentTexture(atlas.get(), 0);
        encoder.setFragmentTexture(field.get(), 1);
        encoder.setFragmentTexture(field.get(), 2);
        encoder.setVertexBytes(&sprite, sizeof sprite, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
    };
    gpu::RenderPassDescriptor inputsPass;
    inputsPass.colorTexture = inputsTarget;
    if (const auto encoder = commandBuffer->makeRenderCommandEncoder(inputsPass)) {
        encoder->setRenderPipelineState(inputs);
        encoder->setFragmentBytes(&values, sizeof values, 0);
        encoder->setFragmentTexture(field.get(), 0);
        encoder->setFragmentTexture(field.get(), 1);
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        encoder->endEncoding();
    }
    // The terrain pipeline has no draw here, because a new scene starts layered and without a
    // morph, so its first frame normally goes through the inputs, the layer and the copy.
    if (const auto encoder = openLayerPass(*commandBuffer, layerTarget)) {
        encoder->setScissorRect({0, 0, 3, 1});
        encoder->setRenderPipelineState(layer);
        encoder->setFragmentBytes(&values, sizeof values, 0);
        encoder->setFragmentTexture(inputsTarget.get(), 0);
        encoder->setFragmentTexture(field.get(), 1);
        encoder->setFragmentTexture(&gpu.caustics, 2);
        encoder->setFragmentTexture(field.get(), 3);
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        drawSprite(*encoder);
        encoder->endEncoding();
    }
    gpu::RenderPassDescriptor scenePass;
    scenePass.colorTexture = sceneTarget;
    if (const auto encoder = commandBuffer->makeRenderCommandEncoder(scenePass)) {
        drawLayer(*encoder, copy, *layerTarget);
        encoder->setFragmentBytes(&values, sizeof values, 0);
        drawSprite(*encoder);
        encoder->endEncoding();
    }
    // Committed without waiting, so start is not held up by the driver. The buffer is handed back
    // so that the destructor can wait for it.
    commandBuffer->commit();
    return commandBuffer;
}

// Everything a new scene starts from. The atlas and each pipeline are made on a thread of their own while
// the calling thread builds the coast; a failure is reported as one made in that order would be: the atlas's,
// the coast's, the shader library's, then the pipelines'.
struct MetalBeach::Start {
    // A reference to the shared atlas, not a copy; the scene keeps the same reference for its
    // lifetime.
    beach::BeachArtwork &artwork;
    BeachField field;
    std::shared_ptr<gpu::Texture> fieldTexture;
    beach::BeachTravelers travelers;
    std::shared_ptr<gpu::RenderPipelineState> terrain, inputs, layer, copy;
    std::shared_ptr<gpu::CommandBuffer> compiling;
};

// Runs before any member of the scene exists. Failures on the way are caught and kept as exception
// pointers, so that the order in which they are reported does not depend on which thread finishes
// first.
MetalBeach::Start MetalBeach::start(const SceneState &state, const SceneGPUObjects &gpu,
                                    const SceneResources &resources) {
    const auto reader = resourceReader(resources);
    const std::filesystem::path cacheFolder = resources.cacheFolder().value_or(std::filesystem::path());
    // Borrows reader and cacheFolder by reference. Both are declared before the future, whose
    // destructor blocks until the task ends, so they outlive the task even when this function
    // leaves by an exception. Moving them below it would break that.
    auto artwork = std::async(std::launch::async, [&gpu, &reader, &cacheFolder] {
        return &beach::BeachArtwork::shared(gpu.device, reader, cacheFolder);
    });
    std::shared_ptr<gpu::Library> library;
    std::exception_ptr libraryFailure;
    // A failed library does not end the function here, because a failure of the atlas or the coast
    // has to be reported ahead of it.
    try {
        library = shaderLibrary(resources);
    } catch (...) {
        libraryFailure = std::current_exception();
    }
    // Call this after the library has been loaded, since each task takes its own copy of the
    // pointer at the moment of the call. With a null library the task yields a null pipeline
    // instead of throwing, so the error that surfaces is the library's own and not a follow-up
    // from pipeline creation.
    auto compiling = [&gpu, &library](const char *fragment, gpu::PixelFormat format = gpu::PixelFormat::bgra8Unorm) {
        return std::async(std::launch::async, [&gpu, library, fragment, format] {
            return library ? makePipeline(gpu.device, library, fragment, format) : nullptr;
        });
    };
    auto terrain = compiling("beachFragment");
    auto inputs = compiling("beachInputsFragment", gpu::PixelFormat::rgba8Unorm);
    auto layer = compiling("beachLayerFragment");
    auto copy = compiling("layerCopyFragment");

    // The first frame's pipelines are drawn on stand-ins as soon as they exist, while the coast is built
    // here and the atlas drawn.
    struct Ahead {
        std::shared_ptr<gpu::RenderPipelineState> inputs, layer, copy;
        std::exception_ptr failure;
        std::shared_ptr<gpu::CommandBuffer> drawn;
    };
    // Takes over the three futures by reference and empties them, so the calling thread must not
    // touch inputs, layer or copy after this. It is declared after them and is therefore
    // destroyed, and waited for, first.
    auto ahead = std::async(std::launch::async, [&gpu, &inputs, &layer, &copy] {
        Ahead taken;
        // The order of these calls settles which error is kept when several pipelines fail:
        // inputs, then layer, then copy.
        try {
            taken.inputs = inputs.get();
            taken.layer = layer.get();
            taken.copy = copy.get();
        } catch (...) {
            taken.failure = std::current_exception();
            return taken;
        }
        // The pipelines are null without an exception when the library failed to load; there is
        // nothing to draw with then.
        if (taken.inputs && taken.layer && taken.copy)
            taken.drawn = compileAhead(gpu, *taken.inputs, *taken.layer, *taken.copy);
        return taken;
    });

    // Optional so that the field can be built inside the try block and still be used after it.
    std::optional<BeachField> field;
    std::shared_ptr<gpu::Texture> fieldTexture;
    std::exception_ptr fieldFailure;
    try {
        field.emplace(state);
        fieldTexture = field->texture(gpu.device);
    } catch (...) {
        fieldFailure = std::current_exception();
    }
    // The pipelines' failures are kept for their place in the order below.
    std::shared_ptr<gpu::RenderPipelineState> terrainPipeline;
    std::exception_ptr terrainFailure;
    try {
        terrainPipeline = terrain.get();
    } catch (...) {
        terrainFailure = std::current_exception();
    }
    Ahead taken = ahead.get();
    // Unfinished work is waited for when its future goes, before anything it uses.
    beach::BeachArtwork &made = *artwork.get();
    // An atlas failure has already been thrown by the get above, so the kept ones follow from
    // here. The terrain's comes before those of the other three pipelines.
    if (fieldFailure)
        std::rethrow_exception(fieldFailure);
    if (libraryFailure)
        std::rethrow_exception(libraryFailure);
    if (terrainFailure)
        std::rethrow_exception(terrainFailure);
    if (taken.failure)
        std::rethrow_exception(taken.failure);
    return {made,            std::move(*field), std::move(fieldTexture), makeTravelers(state.seed),
            terrainPipeline, taken.inputs,      taken.layer,             taken.copy,
            std::move(taken.drawn)};
}

// Delegating lets start finish or throw before a member is initialised, so a failed construction
// leaves no half-made scene behind.
MetalBeach::MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, const SceneResources &resources)
    : MetalBeach(state, gpu, start(state, gpu, resources)) {}

// The first field and texture are copied from start before the current ones are moved out of it.
// That works because members are initialised in the order the class declares them, firstField_
// before field_ and firstTexture_ before fieldTexture_; swapping those declarations would copy
// from an emptied source.
MetalBeach::MetalBeach(const SceneState &state, const SceneGPUObjects &gpu, Start &&start)
    : device_(gpu.device), queue_(gpu.queue), terrain_(std::move(start.terrain)),
      inputsPipeline_(std::move(start.inputs)), layerPipeline_(std::move(start.layer)), copy_(std::move(start.copy)),
      spritePipeline_(gpu.spritePipeline), caustics_(gpu.caustics), artwork_(start.artwork), state_(state),
      firstField_(start.field), field_(std::move(start.field)), firstTexture_(start.fieldTexture),
      fieldTexture_(std::move(start.fieldTexture)), travelers_(std::move(start.travelers)),
      compilingAhead_(std::move(start.compiling)) {
    placeArtwork();
}

MetalBeach::~MetalBeach() {
    // Not left compiling: a process that ends meanwhile would tear the driver's compiler down under it.
    if (compilingAhead_)
        compilingAhead_->waitUntilCompleted();
}

BandSchedule MetalBeach::bandSchedule() { return BandSchedule(1.0 / 3, 8); }

// Smoothstep of the elapsed share of the duration. A quarter of the way, 0.1125 s after the start,
// s is 0.25 and the result 0.0625 × 2.5 = 0.15625; half way gives 0.5. Times before the start give
// 0.
double MetalBeach::morphProgress(double time) const {
    if (!morphStart_)
        return 1;
    double s = (time - *morphStart_) / morphDuration;
    // NaN passes through clamp unchanged and would never compare equal to 1 in settle, leaving the
    // morph running for good. Counting it as finished ends the morph instead.
    s = std::isnan(s) ? 1 : std::clamp(s, 0.0, 1.0);
    return s * s * (3 - 2 * s);
}

void MetalBeach::apply(const SceneState &state, double time) {
    // An equal state returns before the layers are dropped, so repeated calls with the same state
    // cost no redraw.
    if (state == state_)
        return;
    // Whatever changes, the kept layers are drawn again for the next frame.
    inputs_.reset();
    layer_.invalidate();
    // Forgets the recorded frames, so changedRegion has no earlier frame to compare with and
    // reports a full redraw until a layered frame has been recorded.
    drawn_.clear();
    const bool sameSize = state.size == state_.size, sameSeed = state.seed == state_.seed;
    const bool sameIcons = state.icons == state_.icons;
    // The coast stays as it is on this path, so fields, textures and a running morph are left
    // alone. Other parameters take effect through the uniforms of the next frame.
    if (sameSize && sameSeed && sameIcons && sameParameter(state, state_, "distance")) {
        // Compared before state_ is overwritten; afterwards both sides would be the same.
        const bool replace = !sameParameter(state, state_, "palms");
        state_ = state;
        if (replace)
            placeArtwork();
        return;
    }

    // Everything new is built first; nothing changes until all of it exists.
    BeachField newField(state);
    std::shared_ptr<gpu::Texture> newTexture = newField.texture(device_);
    // Equal icons here mean that the distance changed, since size and seed were tested just
    // before. A morph therefore runs when the icons moved, size and seed stayed, and motion is
    // allowed. A change of both icons and distance still morphs.
    const bool jump = !sameSize || !sameSeed || sameIcons || state.motion != MotionPolicy::animate;
    if (jump) {
        // Both ends get the new coast and no start time is set, so the blend has no visible effect
        // and the next frame shows it at once.
        firstField_ = newField;
        firstTexture_ = newTexture;
        morphStart_.reset();
    } else {
        const double progress = morphProgress(time);
        // The current coast is what is on screen now, so it becomes the starting point. Moving it
        // out is fine because field_ and fieldTexture_ are replaced below.
        if (!morphStart_ || progress >= 1) {
            firstField_ = std::move(field_);
            firstTexture_ = std::move(fieldTexture_);
        } else {
            // Freeze the half-finished picture and morph on from it.
            BeachField frozen = firstField_.mixed(field_, progress);
            // Made before either member is assigned, so a failure here leaves the running morph
            // with a matching field and texture.
            std::shared_ptr<gpu::Texture> frozenTexture = frozen.texture(device_);
            firstField_ = std::move(frozen);
            firstTexture_ = std::move(frozenTexture);
        }
        // Progress restarts at 0, which shows firstField_ alone. If icons move at 10 s and again
        // at 10.1125 s, the frozen coast is the mix at 0.15625, so the picture continues from
        // there without a jump.
        morphStart_ = time;
    }
    field_ = std::move(newField);
    fieldTexture_ = std::move(newTexture);

    state_ = state;
    // Otherwise the travellers are kept, so creatures go on from where they are when icons or
    // distance change.
    if (!sameSize || !sameSeed)
        travelers_ = makeTravelers(state.seed);
    placeArtwork();
}

// Reads state_ and field_, so both must be set first. Places sprites for the coast a morph ends
// on, not for the blended one; frameSprites fades the land sprites in the meantime.
void MetalBeach::placeArtwork() {
    reefSprites_ = beach::placeReefs(state_, field_);
    landSprites_ = beach::placeLand(state_, field_);
}

double MetalBeach::settle(double time) {
    const double blend = morphProgress(time);
    // The exact comparison is sound because a clamped s of 1 gives 1 × 1 × (3 − 2), which is
    // exactly 1.
    if (morphStart_ && blend == 1) {
        morphStart_.reset();
        // Makes both ends equal again, as the layers expect: they are drawn with a blend of 1 from
        // both textures. Clearing the start also lets changedRegion report partial changes again.
        firstField_ = field_;
        firstTexture_ = fieldTexture_;
    }
    return blend;
}

// Call once per frame, as it may end the morph and it advances the travellers. Reefs come first,
// then land sprites, then moving ones, so later ones cover earlier ones.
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
        // The distance at the sprite's foot, blended between the two coasts just as the picture
        // is. It is negative inside the land.
        const double d = first + blend * (field_.distance(land.foot, state_.size) - first);
        // With u = 1, a distance of −3 gives 0, −6 gives 0.5 and −9 gives 1. Deeper inland k
        // exceeds 1 and is capped below.
        const double k = (-d / u - 3) / 6;
        // Written as a negation so that a NaN is skipped along with zero and negative values.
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

SpriteUniforms MetalBeach::uniforms(double time, double blend) const {
    SpriteUniforms values;
    values.viewport = {float(state_.size.width), float(state_.size.height)};
    values.time = float(time);
    values.blend = float(blend);
    // The remainder keeps the last value between 0 and 996 × 0.071 = 70.716 however large the seed
    // is, where a float still resolves fine steps. A seed of 1000 leaves 3 and gives 0.213.
    values.extra = {float(parameter(state_, "variation", 34)), float(parameter(state_, "width", 260)),
                    float(parameter(state_, "clear", 110)), float(double(state_.seed % 997) * 0.071)};
    return values;
}

// The caller must have bound the SpriteUniforms at fragment slot 0 already. This replaces the
// pipeline and fragment textures 0 to 2, so a caller that draws terrain afterwards has to bind its
// own again.
void MetalBeach::drawSprites(gpu::RenderCommandEncoder &encoder, const std::vector<BeachSprite> &sprites) {
    if (sprites.empty())
        return;
    encoder.setRenderPipelineState(spritePipeline_);
    const std::array<float, 2> viewport = {float(state_.size.width), float(state_.size.height)};
    encoder.setVertexBytes(viewport.data(), sizeof viewport, 1);
    encoder.setFragmentTexture(artwork_.texture().get(), 0);
    encoder.setFragmentTexture(firstTexture_.get(), 1);
    encoder.setFragmentTexture(fieldTexture_.get(), 2);
    // Splits long lists into draws of at most maxSpritesPerDraw instances and keeps their order.
    // If that limit were 100, then 250 sprites would go out as 100, 100 and 50.
    for (std::size_t start = 0; start < sprites.size(); start += maxSpritesPerDraw) {
        const std::size_t count = std::min(maxSpritesPerDraw, sprites.size() - start);
        encoder.setVertexBytes(sprites.data() + start, count * sizeof(BeachSprite), 0);
        encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, std::uint32_t(count));
    }
}

void MetalBeach::encodeWhole(double time, gpu::RenderCommandEncoder &encoder) {
    // Comes before the uniforms and the texture bindings because it may settle the morph, which
    // replaces firstTexture_ and changes the blend.
    const std::vector<BeachSprite> sprites = frameSprites(time);
    const SpriteUniforms values = uniforms(time, morphProgress(time));
    encoder.setRenderPipelineState(*terrain_);
    encoder.setFragmentBytes(&values, sizeof values, 0);
    encoder.setFragmentTexture(firstTexture_.get(), 0);
    encoder.setFragmentTexture(fieldTexture_.get(), 1);
    encoder.setFragmentTexture(&caustics_, 2);
    encoder.setFragmentTexture(artwork_.texture().get(), 3);
    encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
    drawSprites(encoder, sprites);
}

// Expects a settled morph, as it draws with a blend of 1. encode guarantees this by calling settle
// first, and falls back to the whole picture on false.
bool MetalBeach::refreshLayers(double time, std::uint32_t width, std::uint32_t height) {
    if (!layer_.fit(device_, width, height))
        return false;
    // Inputs are drawn pixel for pixel at the target's size, so a resized target needs new ones.
    if (inputs_ && (inputs_->width() != width || inputs_->height() != height))
        inputs_.reset();
    const bool newInputs = !inputs_;
    if (newInputs) {
        inputs_ = makeLayerTexture(device_, width, height, gpu::PixelFormat::rgba8Unorm);
        // Existing bands were drawn from the previous inputs, so they count as stale from here on.
        layer_.invalidate();
        if (!inputs_)
            return false;
    }
    const std::vector<int> stale = layer_.staleBands(time);
    // Nothing is due at this time, so no command buffer is made and the layer is used as it
    // stands.
    if (stale.empty())
        return true;
    const auto commandBuffer = queue_.makeCommandBuffer();
    if (!commandBuffer)
        return false;
    SpriteUniforms values = uniforms(time, 1);
    if (newInputs) {
        gpu::RenderPassDescriptor pass;
        pass.colorTexture = inputs_;
        const auto encoder = commandBuffer->makeRenderCommandEncoder(pass);
        if (!encoder)
            return false;
        encoder->setRenderPipelineState(*inputsPipeline_);
        encoder->setFragmentBytes(&values, sizeof values, 0);
        encoder->setFragmentTexture(firstTexture_.get(), 0);
        encoder->setFragmentTexture(fieldTexture_.get(), 1);
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        encoder->endEncoding();
    }

    // Reefs before land, the same order as in frameSprites, so both paths stack the still sprites
    // alike.
    std::vector<BeachSprite> still = reefSprites_;
    for (const beach::LandSprite &land : landSprites_)
        still.push_back(land.sprite);
    // Bands that are not stale must keep their pixels from earlier refreshes, so this pass has to
    // leave the texture's contents in place.
    const auto encoder = openLayerPass(*commandBuffer, layer_.texture());
    if (!encoder)
        return false;
    const BandSchedule &schedule = layer_.schedule();
    for (const int band : stale) {
        const gpu::Region pixels = schedule.pixels(band, width, height);
        // The terrain triangle covers the full target and sprites may reach past the band; the
        // scissor confines both to the rows being refreshed.
        encoder->setScissorRect(pixels);
        values.time = float(schedule.bandTime(band, time));
        // Pipeline and textures are bound again for each band because drawSprites replaced them at
        // the end of the previous one.
        encoder->setRenderPipelineState(*layerPipeline_);
        encoder->setFragmentBytes(&values, sizeof values, 0);
        encoder->setFragmentTexture(inputs_.get(), 0);
        encoder->setFragmentTexture(firstTexture_.get(), 1);
        encoder->setFragmentTexture(&caustics_, 2);
        encoder->setFragmentTexture(fieldTexture_.get(), 3);
        // Turns the band's pixel rows into scene units. With a target 1600 pixels high and a scene
        // height of 800, pixel rows 200 to 400 become 100 to 200.
        encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        // The still sprites that reach into the band, in their order.
        const LayerRect rows{0, double(pixels.y) * state_.size.height / height, state_.size.width,
                             double(pixels.y + pixels.height) * state_.size.height / height};
        // A sprite across a band edge is listed for both bands, and the scissor cuts it at the
        // shared edge.
        std::vector<BeachSprite> inBand;
        for (const BeachSprite &sprite : still)
            if (spriteBounds(sprite, actorMargin).intersects(rows))
                inBand.push_back(sprite);
        drawSprites(*encoder, inBand);
        layer_.refreshed(band, time);
    }
    encoder->endEncoding();
    commandBuffer->commit();
    return true;
}

std::vector<Actor> MetalBeach::actors(const std::vector<BeachSprite> &moving) {
    std::vector<Actor> result;
    for (const BeachSprite &sprite : moving)
        result.push_back(Actor::of(sprite, spriteBounds(sprite, actorMargin)));
    return result;
}

void MetalBeach::encode(double time, gpu::RenderCommandEncoder &encoder) {
    const gpu::Texture &target = encoder.target();
    // The order of the tests matters: settle ends a finished morph before refreshLayers draws from
    // the fields, and no layer is touched while a morph still runs.
    if (!layered_ || settle(time) < 1 || !refreshLayers(time, target.width(), target.height())) {
        drawn_.clear();
        encodeWhole(time, encoder);
        return;
    }
    // This path does not go through frameSprites, so the travellers advance once per frame here as
    // well.
    const auto moving = beach::movingArtwork(travelers_, state_, {firstField_, field_, 1}, time);
    drawLayer(encoder, *copy_, *layer_.texture());
    const SpriteUniforms values = uniforms(time, 1);
    // Bound after drawLayer and before drawSprites, which relies on these values without setting
    // them.
    encoder.setFragmentBytes(&values, sizeof values, 0);
    drawSprites(encoder, moving);
    // Kept under the frame's time so that changedRegion can look up where the creatures were.
    drawn_.drawn(time, actors(moving));
}

std::optional<std::vector<VeltraneSceneRect>> MetalBeach::changedRegion(double fromTime, double toTime,
                                                                        std::size_t capacity) const {
    const std::vector<Actor> *from = drawn_.at(fromTime);
    // No value means the whole canvas has to be redrawn, while an empty list means nothing
    // changed.
    if (!layered_ || !from || morphStart_)
        return std::nullopt;
    if (fromTime == toTime)
        return std::vector<VeltraneSceneRect>{};
    std::vector<LayerRect> rects;
    // A frame already recorded at toTime is compared as drawn; otherwise its creatures are
    // predicted.
    if (const std::vector<Actor> *to = drawn_.at(toTime)) {
        rects = changedActors(*from, *to);
    } else {
        // The creatures where the next frame will put them: a copy steps as the frame will.
        beach::BeachTravelers travelers = travelers_;
        rects = changedActors(*from, actors(beach::movingArtwork(travelers, state_, {firstField_, field_, 1}, toTime)));
    }
    const BandSchedule &schedule = layer_.schedule();
    // Adds the full rectangle of each band whose content differs between the two times, in the
    // same scene units as the creatures' bounds.
    for (int band = 0; band < schedule.bands(); ++band)
        if (layer_.changes(band, fromTime, toTime))
            rects.push_back(schedule.band(band, state_.size.width, state_.size.height));
    // Changes exist but there is no room to report any, so the answer falls back to a full redraw.
    if (capacity == 0 && !rects.empty())
        return std::nullopt;
    return canvasFractions(coveringRects(std::move(rects), capacity), state_.size);
}

} // namespace veltrane
