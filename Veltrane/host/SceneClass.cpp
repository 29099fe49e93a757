/*
 * Turns a plug-in's C table of callbacks into C++ objects. adopt() checks the table and keeps a
 * private copy, makeRenderer() asks the plug-in for a scene, and the resulting SceneObject
 * forwards calls through its own copy of the table until its destructor returns the scene to the
 * plug-in.
 */
#include "Veltrane/host/SceneClass.hpp"

#include <cstring>

namespace veltrane {

std::optional<SceneClass> SceneClass::adopt(const VeltraneSceneV1 *table,
                                            std::shared_ptr<const VeltraneSceneResources> resources,
                                            std::string &reason, std::uint32_t gpuInterface) {
    if (!table) {
        reason = "no table";
        return std::nullopt;
    }
    if (table->abiVersion != VELTRANE_SCENE_ABI_VERSION) {
        reason = "ABI version " + std::to_string(table->abiVersion) + ", host knows " +
                 std::to_string(VELTRANE_SCENE_ABI_VERSION);
        return std::nullopt;
    }
    if (table->gpuInterfaceVersion != gpuInterface) {
        reason = "GPU interface " + std::to_string(table->gpuInterfaceVersion) + ", host has " +
                 std::to_string(gpuInterface);
        return std::nullopt;
    }
    // The upper bound keeps the memcpy below inside `copy`; the lower one makes sure the required
    // part was supplied.
    if (table->size > sizeof(VeltraneSceneV1) || table->size < VELTRANE_SCENE_V1_REQUIRED_SIZE) {
        reason = "table size " + std::to_string(table->size) + ", host knows " + std::to_string(sizeof(VeltraneSceneV1));
        return std::nullopt;
    }
    // Zeroed first, so a callback lying past a shorter table's size reads as null, which
    // changedRegion() tests for.
    VeltraneSceneV1 copy;
    std::memset(&copy, 0, sizeof copy);
    std::memcpy(&copy, table, table->size);
    const struct {
        const char *name;
        bool present;
    } required[] = {
        {"makeRenderer", copy.makeRenderer != nullptr}, {"destroy", copy.destroy != nullptr},
        {"prepare", copy.prepare != nullptr},           {"apply", copy.apply != nullptr},
        {"encode", copy.encode != nullptr},             {"freeString", copy.freeString != nullptr},
    };
    for (const auto &entry : required) {
        if (!entry.present) {
            reason = std::string("missing ") + entry.name;
            return std::nullopt;
        }
    }
    return SceneClass(copy, std::move(resources));
}

std::unique_ptr<SceneObject> SceneClass::makeRenderer() const {
    VeltraneScene *scene = table_.makeRenderer(resources_.get());
    if (!scene)
        return nullptr;
    return std::make_unique<SceneObject>(table_, scene, resources_);
}

// The body runs before the members are destroyed, so the resources held by keepAlive_ still exist
// while the plug-in destroys its scene.
SceneObject::~SceneObject() { table_.destroy(scene_); }

std::optional<std::string> SceneObject::takeMessage(char *message) const {
    if (!message)
        return std::nullopt;
    // Copied before freeString, since the pointer belongs to the plug-in and must not be read
    // afterwards.
    std::string text(message);
    table_.freeString(message);
    return text;
}

std::optional<std::string> SceneObject::prepare(std::string_view state, const VeltraneSceneGPU &gpu) {
    return takeMessage(table_.prepare(scene_, reinterpret_cast<const uint8_t *>(state.data()), state.size(), &gpu));
}

std::optional<std::string> SceneObject::apply(std::string_view state, double time) {
    return takeMessage(table_.apply(scene_, reinterpret_cast<const uint8_t *>(state.data()), state.size(), time));
}

void SceneObject::encode(double time, VeltraneGpuRenderCommandEncoder *encoder) { table_.encode(scene_, time, encoder); }

std::optional<std::vector<VeltraneSceneRect>> SceneObject::changedRegion(double fromTime, double toTime,
                                                                       std::uint32_t capacity) const {
    if (!table_.changedRegion)
        return std::nullopt;
    std::vector<VeltraneSceneRect> rects(capacity);
    const std::uint32_t count = table_.changedRegion(scene_, fromTime, toTime, rects.data(), capacity);
    // With a capacity of 16, an answer of 17 gives no value, meaning everything may change; an
    // answer of 0 gives an empty list, meaning nothing did.
    if (count > capacity)
        return std::nullopt;
    rects.resize(count);
    return rects;
}

} // namespace veltrane
