#pragma once
// The plug-in half of the scene interface. A scene bundle supplies a content type (SceneContent) and a
// principal class derived from ScenePluginEntry that says how to make it, then names its entry with
// VELTRANE_SCENE_PLUGIN. ScenePluginEntry turns the host's calls (VeltraneSceneV1.h) into calls on one
// prepared content: it decodes the state JSON, keeps the content, and turns every failure into the message
// string the host shows. Nothing throws across the interface.
//
// Compiled into each scene bundle from source, with hidden visibility, so two bundles' copies never meet.
// Every call comes from the application's main thread.

#include "base/BeachFailure.hpp"
#include "SceneSDK/SceneState.hpp"
#include "SceneSDK/VeltraneSceneV1.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::gpu {
class CommandQueue;
class Device;
class RenderCommandEncoder;
class RenderPipelineState;
class Texture;
} // namespace veltrane::gpu

namespace veltrane {

// A prepared scene: the state it shows, a new state, and drawing.
class SceneContent {
public:
    virtual ~SceneContent() = default;
    // The state the content was made from or last applied.
    virtual const SceneState &state() const = 0;
    // Throws (BeachFailure or any std::exception) when the state cannot be shown; what the content keeps
    // then is its own business.
    virtual void apply(const SceneState &state, double time) = 0;
    // Draws the whole picture into the open encoder, leaving it open. Cannot fail.
    virtual void encode(double time, gpu::RenderCommandEncoder &encoder) = 0;
    // Where the picture at toTime can differ from the one at fromTime under the same state, as at most
    // `capacity` rectangles (see VeltraneSceneV1.changedRegion); nothing means everything may change.
    virtual std::optional<std::vector<VeltraneSceneRect>> changedRegion(double fromTime, double toTime,
                                                                        std::size_t capacity) const {
        (void)fromTime, (void)toTime, (void)capacity;
        return std::nullopt;
    }
};

// The bundle's verified resources, by file name inside Contents/Resources.
class SceneResources {
public:
    explicit SceneResources(const VeltraneSceneResources *resources = nullptr) : resources_(resources) {}
    // The bytes, or nothing when the bundle has no such resource.
    std::optional<std::string_view> bytes(const std::string &name) const;
    // The folder the host gives the scene for what it keeps between launches, or nothing (an older host,
    // or none given).
    std::optional<std::filesystem::path> cacheFolder() const;

private:
    const VeltraneSceneResources *resources_;
};

// The GPU objects the host lends at prepare; they live for the whole process.
struct SceneGPUObjects {
    gpu::Device &device;
    gpu::CommandQueue &queue;
    gpu::RenderPipelineState &spritePipeline;
    gpu::Texture &caustics;
};

class ScenePluginEntry {
public:
    explicit ScenePluginEntry(SceneResources resources) : resources_(resources) {}
    virtual ~ScenePluginEntry() = default;

    SceneContent *content() const { return content_.get(); }
    const SceneResources &resources() const { return resources_; }

    // The scene's own content for a decoded state. The base has none: "The plug-in has no renderer.".
    virtual std::unique_ptr<SceneContent> makeContent(const SceneState &state, const SceneGPUObjects &gpu);

    // Absent on success, else the message. A failure leaves the earlier content in place.
    std::optional<std::string> prepare(std::string_view stateJson, const SceneGPUObjects &gpu);
    // Before a successful prepare: nothing to do (the bytes are not read).
    std::optional<std::string> apply(std::string_view stateJson, double time);
    // Draws nothing before a successful prepare.
    void encode(double time, gpu::RenderCommandEncoder &encoder);
    // Everything before a successful prepare.
    std::optional<std::vector<VeltraneSceneRect>> changedRegion(double fromTime, double toTime,
                                                                std::size_t capacity) const;

private:
    SceneResources resources_;
    std::unique_ptr<SceneContent> content_;
};

namespace detail {

// Calls of the interface table on one ScenePluginEntry; shared by every plug-in class.
char *prepareScene(VeltraneScene *scene, const uint8_t *state, size_t length, const VeltraneSceneGPU *gpu);
char *applyScene(VeltraneScene *scene, const uint8_t *state, size_t length, double time);
void encodeScene(VeltraneScene *scene, double time, VeltraneGpuRenderCommandEncoder *encoder);
uint32_t changedSceneRegion(VeltraneScene *scene, double fromTime, double toTime, VeltraneSceneRect *rects,
                            uint32_t capacity);
void destroyScene(VeltraneScene *scene);
void freeMessage(char *message);

template <typename Plugin> VeltraneScene *makeScene(const VeltraneSceneResources *resources) {
    try {
        ScenePluginEntry *entry = new Plugin(SceneResources(resources));
        return reinterpret_cast<VeltraneScene *>(entry);
    } catch (...) {
        return nullptr;
    }
}

template <typename Plugin> const VeltraneSceneV1 *sceneTable() {
    static const VeltraneSceneV1 table = {
        VELTRANE_SCENE_ABI_VERSION, sizeof(VeltraneSceneV1), VELTRANE_GPU_INTERFACE_VERSION, &makeScene<Plugin>,
        &destroyScene, &prepareScene, &applyScene, &encodeScene, &freeMessage, &changedSceneRegion,
    };
    return &table;
}

} // namespace detail
} // namespace veltrane

// Exports `entrySymbol`, the name the bundle's NSPrincipalClass gives, returning the table of `PluginClass`.
#define VELTRANE_SCENE_PLUGIN(entrySymbol, PluginClass)                                                          \
    extern "C" __attribute__((visibility("default"))) const VeltraneSceneV1 *entrySymbol(void) {                 \
        return ::veltrane::detail::sceneTable<PluginClass>();                                                    \
    }
