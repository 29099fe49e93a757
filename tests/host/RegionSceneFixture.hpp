#pragma once
// A hand-made scene for the host's tests of drawing only what changed: it fills its whole target with one
// flat colour (through the antialias pipeline, from a one-pixel texture) and reports whatever changed region
// the test sets. Since it draws everywhere whatever it reports, the pixels show exactly what the host redrew.
// One scene at a time (the table's callbacks reach it as a global).

#include "Veltrane/host/MetalScene.hpp"
#include "Veltrane/host/SceneGPU.hpp"
#include "platform/gpu/Device.hpp"
#include "platform/gpu/RenderCommandEncoder.hpp"
#include "platform/gpu/Texture.hpp"

#include <QColor>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace veltrane::testing {

struct RegionScene {
    SceneGPU *gpu = nullptr;
    // The colour drawn at each whole second of scene time; with `inTurn`, each frame takes the next instead.
    std::map<int, std::shared_ptr<gpu::Texture>> colours;
    bool inTurn = false;
    int frames = 0;
    std::vector<VeltraneSceneRect> region;
    std::uint32_t answer = 0; // the count returned in place of the region's when not 0

    void addColour(int time, QRgb colour) {
        gpu::TextureDescriptor descriptor;
        descriptor.width = descriptor.height = 1;
        descriptor.usage = gpu::shaderRead;
        auto texture = gpu->device()->makeTexture(descriptor);
        if (!texture || !texture->replaceRegion({0, 0, 1, 1}, 0, &colour, 4))
            std::abort();
        colours[time] = texture;
    }
};

inline RegionScene regionScene;

// With `withRegion` false, the table is as long as one built before the changedRegion callback existed.
inline VeltraneSceneV1 regionTable(bool withRegion) {
    VeltraneSceneV1 table = {
        VELTRANE_SCENE_ABI_VERSION,
        withRegion ? std::uint32_t(sizeof(VeltraneSceneV1)) : std::uint32_t(VELTRANE_SCENE_V1_REQUIRED_SIZE),
        VELTRANE_GPU_INTERFACE_VERSION,
        [](const VeltraneSceneResources *) { return reinterpret_cast<VeltraneScene *>(&regionScene); },
        [](VeltraneScene *) {},
        [](VeltraneScene *, const uint8_t *, size_t, const VeltraneSceneGPU *) -> char * { return nullptr; },
        [](VeltraneScene *, const uint8_t *, size_t, double) -> char * { return nullptr; },
        [](VeltraneScene *, double time, VeltraneGpuRenderCommandEncoder *lent) {
            auto &encoder = *reinterpret_cast<gpu::RenderCommandEncoder *>(lent);
            RegionScene &scene = regionScene;
            const int key = scene.inTurn ? scene.frames++ % int(scene.colours.size()) : int(time);
            encoder.setRenderPipelineState(*scene.gpu->antialias());
            encoder.setFragmentTexture(scene.colours.at(key).get(), 0);
            encoder.drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
        },
        [](char *message) { free(message); },
        nullptr,
    };
    if (withRegion)
        table.changedRegion = [](VeltraneScene *, double, double, VeltraneSceneRect *rects, uint32_t capacity) {
            if (regionScene.answer)
                return regionScene.answer;
            for (std::size_t i = 0; i < regionScene.region.size() && i < capacity; ++i)
                rects[i] = regionScene.region[i];
            return uint32_t(regionScene.region.size());
        };
    return table;
}

// A scene host for `state` whose scene object is the hand-made one of `table` (which must outlive it).
inline std::unique_ptr<MetalScene> makeRegionScene(const SceneState &state, const VeltraneSceneV1 &table,
                                                   SceneLoader *loader, SceneGPU *gpu) {
    auto scene = std::make_unique<MetalScene>(state, std::nullopt, loader, gpu);
    scene->content() = PluginSceneContent(scene->content().state(), *gpu,
                                          std::make_unique<SceneObject>(table, table.makeRenderer(nullptr), nullptr));
    return scene;
}

} // namespace veltrane::testing
