#pragma once
// A scene plug-in's interface table, checked and copied: the "class" every scene object of one loaded
// bundle is made from, and the scene objects made from it. Owned by the plug-in store for the life of the
// process (the bundle's code is never unloaded).

#include "SceneSDK/VeltraneSceneV1.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

class SceneObject;

class SceneClass {
public:
    // Copies min(size, known) bytes of `table` into a zeroed table. Absent, with `reason` set, for a null
    // table, an unknown ABI version, a GPU interface version other than `gpuInterface` (the loaded GPU
    // library's), a size larger than this host knows or smaller than the required part, or a missing
    // required callback.
    // `resources` is what scene objects of this class read their bundle's resources through; it is kept
    // alive by the class and by every object made from it.
    static std::optional<SceneClass> adopt(const VeltraneSceneV1 *table,
                                           std::shared_ptr<const VeltraneSceneResources> resources,
                                           std::string &reason,
                                           std::uint32_t gpuInterface = gpu::interfaceVersion());

    // A new scene object; null when the plug-in made none.
    std::unique_ptr<SceneObject> makeRenderer() const;

    const VeltraneSceneV1 &table() const { return table_; }

private:
    SceneClass(const VeltraneSceneV1 &table, std::shared_ptr<const VeltraneSceneResources> resources)
        : table_(table), resources_(std::move(resources)) {}
    VeltraneSceneV1 table_;
    std::shared_ptr<const VeltraneSceneResources> resources_;
};

// One scene object. Messages come back as finished sentences (absent = success); the plug-in's string is
// copied and handed back to it at once.
class SceneObject {
public:
    SceneObject(const VeltraneSceneV1 &table, VeltraneScene *scene, std::shared_ptr<const void> keepAlive)
        : table_(table), scene_(scene), keepAlive_(std::move(keepAlive)) {}
    ~SceneObject();
    SceneObject(const SceneObject &) = delete;
    SceneObject &operator=(const SceneObject &) = delete;

    std::optional<std::string> prepare(std::string_view state, const VeltraneSceneGPU &gpu);
    std::optional<std::string> apply(std::string_view state, double time);
    void encode(double time, VeltraneGpuRenderCommandEncoder *encoder);
    // Where the picture at `toTime` can differ from the one at `fromTime` (fractions of the drawable, top-left
    // origin), at most `capacity` rectangles; absent when the scene cannot say (no such callback, or an answer
    // above `capacity`): then everything may change.
    std::optional<std::vector<VeltraneSceneRect>> changedRegion(double fromTime, double toTime,
                                                                std::uint32_t capacity) const;

private:
    std::optional<std::string> takeMessage(char *message) const;
    VeltraneSceneV1 table_;
    VeltraneScene *scene_;
    std::shared_ptr<const void> keepAlive_;
};

} // namespace veltrane
