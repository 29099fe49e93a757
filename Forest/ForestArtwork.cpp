/*
 * Loads the pictures and shader library of the Forest and turns them into textures, crop tables
 * and render pipelines. The constructor starts the pipeline builds and picture decodes as
 * asynchronous tasks, blurs, slices and uploads on its own thread, and takes each task's result
 * where it is needed, so a task's exception surfaces there and ends the construction. `shared`
 * keeps the finished object in a file-level pointer, and `texture` and its companions translate a
 * draw's ForestTexture into one of the members.
 */
#include "Forest/ForestArtwork.hpp"

#include "base/BeachFailure.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/Library.hpp"
#include "platform/gpu/RenderPipelineState.hpp"
#include "platform/gpu/Texture.hpp"

#include <future>
#include <limits>
#include <stdexcept>

namespace veltrane {
namespace {

constexpr double canopyShadowSigma = 8.5; // atlas pixels
// How far past a texel with alpha the sprite shader can read: the half-size atlas's filter reaches three
// atlas texels and the four samples of a pixel half a pixel more, so 8 texels hold for pixels of up to
// 8 texels (every tree at the smallest screen); the shadow shader reads the blurred atlas with one filter.
constexpr int plantSliceMargin = 8, shadowSliceMargin = 2;
// Goes into the first entry of the plants' slice table beside the atlas height. It belongs with
// plantSliceMargin: a wider footprint needs a wider margin.
constexpr float plantSliceFootprint = 8;
constexpr const char *libraryName = "default.shaderlib";

// Premultiplied colour over what the target holds.
constexpr gpu::BlendDescriptor over{true, gpu::BlendFactor::one, gpu::BlendFactor::oneMinusSourceAlpha,
                                    gpu::BlendFactor::one, gpu::BlendFactor::oneMinusSourceAlpha};
// Light added to the target's colour, its alpha kept.
constexpr gpu::BlendDescriptor added{true, gpu::BlendFactor::one, gpu::BlendFactor::one, gpu::BlendFactor::zero,
                                     gpu::BlendFactor::one};

// Runs on the constructor's tasks, so the exception thrown here is stored in the task's future and
// appears at `get`. Every pipeline is made for a bgra8Unorm target.
std::shared_ptr<gpu::RenderPipelineState> pipeline(gpu::Device &device, const std::shared_ptr<gpu::Library> &library,
                                                   const char *vertex, const char *fragment,
                                                   gpu::BlendDescriptor blend = {}) {
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.library = library;
    descriptor.vertexFunction = vertex;
    descriptor.fragmentFunction = fragment;
    descriptor.colorFormat = gpu::PixelFormat::bgra8Unorm;
    descriptor.blend = blend;
    std::string error;
    auto made = device.makeRenderPipelineState(descriptor, &error);
    if (!made)
        throw std::runtime_error(error);
    return made;
}

ForestArtwork *sharedArtwork = nullptr;

} // namespace

std::future<ForestPicture> ForestArtwork::load(const SceneResources &resources, const std::string &name) {
    const auto bytes = resources.bytes(name + ".png"); // looked up here, decoded aside
    // The task captures `bytes` and `name` by value and does not use `resources`, so the caller's
    // arguments need not outlive this call on its account.
    return std::async(std::launch::async, [bytes, name] {
        // A missing resource and an undecodable picture both become an empty optional and end in
        // the same message.
        auto picture = bytes ? ForestPicture::decodePNG(*bytes) : std::nullopt;
        if (!picture)
            throw BeachFailure("Could not load " + name + ".png.");
        // `*picture` is not the name of a local variable, so without the move the return would
        // copy all the pixels.
        return std::move(*picture);
    });
}

std::shared_ptr<gpu::Texture> ForestArtwork::upload(const ForestPicture &picture, gpu::Device &device, int divisor) {
    // Full size is uploaded as it is, without a copy.
    const auto reducedCopy = divisor == 1 ? std::nullopt : picture.reduced(divisor);
    // `reducedCopy` is also empty for divisor 1, where that is no failure, hence the test of both.
    if (divisor != 1 && !reducedCopy)
        throw BeachFailure("Could not allocate the Forest artwork.");
    const ForestPicture *reduced = reducedCopy ? &*reducedCopy : &picture;
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::rgba8Unorm;
    descriptor.width = std::uint32_t(reduced->width);
    descriptor.height = std::uint32_t(reduced->height);
    auto texture = device.makeTexture(descriptor);
    // The rows are passed as tightly packed RGBA, 4 bytes a pixel: a picture 300 pixels wide has a
    // stride of 1200 bytes.
    if (!texture || !texture->replaceRegion({0, 0, descriptor.width, descriptor.height}, 0, reduced->rgba.data(),
                                            std::size_t(reduced->width) * 4))
        throw BeachFailure("Could not allocate the Forest artwork.");
    return texture;
}

ForestArtwork::ForestArtwork(gpu::Device &device, const SceneResources &resources) : device_(&device) {
    const auto libraryBytes = resources.bytes(libraryName);
    if (!libraryBytes)
        throw std::runtime_error("The Forest bundle has no shader library.");
    std::string error;
    auto functions =
        gpu::parseShaderLibrary(std::vector<std::uint8_t>(libraryBytes->begin(), libraryBytes->end()), &error);
    if (!functions)
        throw std::runtime_error("The Forest shader library is damaged: " + error);
    // Each compile task copies this pointer but holds `device` by reference. Futures from
    // std::async wait for their task when destroyed, so even an exception below cannot leave a
    // task running after the constructor has gone.
    const auto library = std::make_shared<gpu::Library>(std::move(*functions));

    // The pipelines compile, and every picture decodes, on threads of their own while this one uploads.
    auto terrainCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "sceneVertex", "forestGround");
    });
    auto spritesCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "forestVertex", "forestSprite", over);
    });
    auto copyCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "sceneVertex", "layerCopyFragment");
    });
    auto stillCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "sceneVertex", "forestGroundStill");
    });
    auto flecksCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "sceneVertex", "forestGroundFlecks");
    });
    auto showCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "sceneVertex", "forestLayerShow");
    });
    auto firefliesCompiling = std::async(std::launch::async, [&device, library] {
        return pipeline(device, library, "forestFireflyVertex", "forestFirefly", added);
    });
    auto atlasDecoding = load(resources, "ForestTrees");
    auto foxRestDecoding = load(resources, "ForestFoxRest");
    // The order must follow the values of ForestAnimal: the index is cast to that type below, and
    // `texture` uses the animal's value to index `animals`.
    const std::array<const char *, 4> names{"ForestRabbit", "ForestFox", "ForestSquirrel", "ForestSongbird"};
    std::array<std::future<ForestPicture>, 4> sides, angleSheets, fronts;
    for (std::size_t i = 0; i < names.size(); ++i) {
        sides[i] = load(resources, names[i]);
        angleSheets[i] = load(resources, std::string(names[i]) + "Angles");
        // The songbird's approaching frames are in its Angles sheet, so its entry in `fronts`
        // stays without a task. Calling `get` on it would be invalid, and the upload loop makes
        // the same test.
        if (ForestAnimal(i) != ForestAnimal::songbird)
            fronts[i] = load(resources, std::string(names[i]) + "Front");
    }

    const ForestPicture atlas = atlasDecoding.get();
    // An atlas that does not hold every crop is not the tree atlas.
    if (atlas.width < forestAtlasMinimumWidth || atlas.height < forestAtlasMinimumHeight)
        throw BeachFailure("Could not load ForestTrees.png.");
    trees = upload(atlas, device, 1);
    treesHalf = upload(atlas, device, 2);
    // The blur stays inside the atlas: pixels beyond its edge count as transparent.
    const ForestPicture blurred = gaussianBlur(atlas, canopyShadowSigma);
    if (blurred.rgba.empty())
        throw BeachFailure("Could not create the Forest canopy shadows.");
    shadowTexture = upload(blurred, device, 1);
    // Both tables are measured on the full-size pictures, because forestCrops is given in their
    // pixels.
    plantSlices = cropSlices(atlas, plantSliceMargin, plantSliceFootprint);
    // Measured on the blurred copy and not on the atlas: the blur spreads alpha past a plant's
    // outline, and slices fitted to the sharp picture would cut the soft edge off.
    shadowSlices = cropSlices(blurred, shadowSliceMargin, std::numeric_limits<float>::max());
    foxRest = upload(foxRestDecoding.get(), device, 1);

    for (std::size_t i = 0; i < names.size(); ++i) {
        const ForestPicture side = sides[i].get();
        const ForestPicture angles = angleSheets[i].get();
        // The Angles sheet holds two halves, with the rear views below. An odd last row is left
        // out: a height of 513 gives halves of 256 rows, and row 512 is unused.
        const int half = angles.height / 2;
        const auto away = angles.cropped(0, half, angles.width, half);
        if (!away)
            throw BeachFailure("Could not crop the rear Forest wildlife frames.");
        std::optional<ForestPicture> toward;
        if (ForestAnimal(i) == ForestAnimal::songbird) {
            toward = angles.cropped(0, 0, angles.width, half);
            if (!toward)
                throw BeachFailure("Could not crop the approaching songbird frames.");
        } else {
            toward = fronts[i].get();
        }
        // The sheets are kept at half size only. animalSprite uses just the ratio of a sheet's
        // sides, so the reduction does not shrink the animal on screen.
        animals[i] = {upload(side, device, 2), upload(*toward, device, 2), upload(*away, device, 2)};
    }

    // Collected last, so that compiling overlaps the decoding, blurring and uploading above. If a
    // picture and a pipeline both fail, the picture's error is therefore the one thrown.
    terrain = terrainCompiling.get();
    sprites = spritesCompiling.get();
    copy = copyCompiling.get();
    groundStill = stillCompiling.get();
    groundFlecks = flecksCompiling.get();
    show = showCompiling.get();
    fireflies = firefliesCompiling.get();
}

// The pointer is read and set without a lock, so calls must not overlap. It is set only once the
// constructor has returned, and devices are compared by address.
ForestArtwork &ForestArtwork::shared(gpu::Device &device, const SceneResources &resources) {
    if (!sharedArtwork || sharedArtwork->device_ != &device)
        sharedArtwork = new ForestArtwork(device, resources); // kept for the life of the process, on purpose
    return *sharedArtwork;
}

// The reference points into this object's shared textures, so it holds as long as they are not
// replaced. Any view other than side and toward gets the `away` sheet.
gpu::Texture &ForestArtwork::texture(const ForestTexture &which) const {
    switch (which.kind) {
    case ForestTexture::Kind::shadows: return *shadowTexture;
    case ForestTexture::Kind::trees: return *trees;
    case ForestTexture::Kind::foxRest: return *foxRest;
    case ForestTexture::Kind::animal: break;
    }
    const AnimalSheets &sheets = animals[std::size_t(which.animal)];
    return which.view == ForestWildlife::View::side ? *sheets.side
           : which.view == ForestWildlife::View::toward ? *sheets.toward
                                                        : *sheets.away;
}

gpu::Texture &ForestArtwork::reducedTexture(const ForestTexture &which) const {
    return which.kind == ForestTexture::Kind::trees ? *treesHalf : texture(which);
}

// For the trees this is the size of the full atlas, never of `treesHalf`, which suits crops given
// in full atlas pixels. For an animal it is the size of the halved sheet.
std::array<int, 2> ForestArtwork::size(const ForestTexture &which) const {
    const gpu::Texture &chosen = texture(which);
    return {int(chosen.width()), int(chosen.height())};
}

} // namespace veltrane
