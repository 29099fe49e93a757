/*
 * Carries calls from the host's C interface to a scene's C++ content and brings the results back.
 * The functions in detail turn the opaque handle into a ScenePluginEntry, call its method and
 * convert the outcome to a message, a count or nothing, catching exceptions on the way. A
 * successful prepare creates the content; until then apply and encode do nothing and changedRegion
 * gives no answer. The entry's methods also refuse to work off the main thread.
 */
#include "SceneSDK/ScenePluginEntry.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace veltrane {
namespace {

// The main thread's id is the process id.
bool onMainThread() { return pid_t(syscall(SYS_gettid)) == getpid(); }

constexpr const char *offMainThread = "The scene was called off the main thread.";

// Allocated with malloc to pair with freeMessage; the extra byte holds the terminator.
char *copyMessage(const std::string &text) {
    char *message = static_cast<char *>(std::malloc(text.size() + 1));
    if (message)
        std::memcpy(message, text.c_str(), text.size() + 1);
    return message;
}

// A null message stands for success.
char *toMessage(const std::optional<std::string> &text) { return text ? copyMessage(*text) : nullptr; }

// The handle must be the address of a ScenePluginEntry itself, since the cast adjusts nothing.
ScenePluginEntry &entryOf(VeltraneScene *scene) { return *reinterpret_cast<ScenePluginEntry *>(scene); }

std::string_view view(const uint8_t *bytes, size_t length) {
    return bytes ? std::string_view(reinterpret_cast<const char *>(bytes), length) : std::string_view();
}

} // namespace

std::optional<std::string_view> SceneResources::bytes(const std::string &name) const {
    if (!VELTRANE_HAS_FIELD(resources_, VeltraneSceneResources, bytes) || !resources_->bytes)
        return std::nullopt;
    std::size_t length = 0;
    const uint8_t *data = resources_->bytes(resources_->context, name.c_str(), &length);
    if (!data)
        return std::nullopt;
    // The view points at the host's memory and copies nothing. Null data means no such resource,
    // while non-null data of length 0 is a present but empty one.
    return std::string_view(reinterpret_cast<const char *>(data), length);
}

std::optional<std::filesystem::path> SceneResources::cacheFolder() const {
    if (!VELTRANE_HAS_FIELD(resources_, VeltraneSceneResources, cacheFolder) || !resources_->cacheFolder ||
        !*resources_->cacheFolder)
        return std::nullopt;
    return std::filesystem::path(resources_->cacheFolder);
}

std::unique_ptr<SceneContent> ScenePluginEntry::makeContent(const SceneState &, const SceneGPUObjects &) {
    // Throws instead of returning null, so prepare never stores missing content as a success.
    throw BeachFailure("The plug-in has no renderer.");
}

std::optional<std::string> ScenePluginEntry::prepare(std::string_view stateJson, const SceneGPUObjects &gpu) {
    if (!onMainThread())
        return offMainThread;
    try {
        const SceneState state = decodeSceneState(stateJson);
        // Assigned only once decoding and building have both succeeded, so a failed prepare leaves
        // any earlier content in place.
        content_ = makeContent(state, gpu);
        return std::nullopt;
    } catch (const std::exception &error) {
        return std::string(error.what());
    }
}

std::optional<std::string> ScenePluginEntry::apply(std::string_view stateJson, double time) {
    if (!onMainThread())
        return offMainThread;
    // Without content the state is dropped and no error is reported; it is not kept for a later
    // prepare.
    if (!content_)
        return std::nullopt;
    try {
        // The state is decoded before the content is called, so a state that fails to decode
        // leaves the picture as it was.
        content_->apply(decodeSceneState(stateJson), time);
        return std::nullopt;
    } catch (const std::exception &error) {
        return std::string(error.what());
    }
}

void ScenePluginEntry::encode(double time, gpu::RenderCommandEncoder &encoder) {
    if (content_ && onMainThread())
        content_->encode(time, encoder);
}

std::optional<std::vector<VeltraneSceneRect>> ScenePluginEntry::changedRegion(double fromTime, double toTime,
                                                                              std::size_t capacity) const {
    if (!content_ || !onMainThread())
        return std::nullopt;
    auto rects = content_->changedRegion(fromTime, toTime, capacity);
    // More rectangles than the caller has room for become no answer, because a shortened list
    // would hide changed areas.
    if (rects && rects->size() > capacity)
        return std::nullopt;
    return rects;
}

namespace detail {

char *prepareScene(VeltraneScene *scene, const uint8_t *state, size_t length, const VeltraneSceneGPU *objects) {
    // Checked before the references below are formed, as a reference must not be bound to a null
    // object.
    if (!VELTRANE_HAS_FIELD(objects, VeltraneSceneGPU, caustics) || !objects->device || !objects->queue ||
        !objects->spritePipeline || !objects->caustics)
        return copyMessage("The scene was given no GPU.");
    const SceneGPUObjects gpu{*reinterpret_cast<gpu::Device *>(objects->device),
                              *reinterpret_cast<gpu::CommandQueue *>(objects->queue),
                              *reinterpret_cast<gpu::RenderPipelineState *>(objects->spritePipeline),
                              *reinterpret_cast<gpu::Texture *>(objects->caustics)};
    // prepare already turns standard exceptions into their own text; this outer catch takes
    // whatever else is thrown, so that nothing unwinds into the host.
    try {
        return toMessage(entryOf(scene).prepare(view(state, length), gpu));
    } catch (...) {
        return copyMessage("The scene could not be prepared.");
    }
}

char *applyScene(VeltraneScene *scene, const uint8_t *state, size_t length, double time) {
    try {
        return toMessage(entryOf(scene).apply(view(state, length), time));
    } catch (...) {
        return copyMessage("The scene could not show this state.");
    }
}

void encodeScene(VeltraneScene *scene, double time, VeltraneGpuRenderCommandEncoder *encoder) {
    if (!encoder)
        return;
    try {
        entryOf(scene).encode(time, *reinterpret_cast<gpu::RenderCommandEncoder *>(encoder));
    } catch (...) {
        // Drawing cannot fail across the interface; an exception here draws nothing more.
    }
}

uint32_t changedSceneRegion(VeltraneScene *scene, double fromTime, double toTime, VeltraneSceneRect *rects,
                            uint32_t capacity) {
    // A null array is accepted with capacity 0, where nothing is written.
    if (!rects && capacity > 0)
        return VELTRANE_SCENE_REGION_EVERYTHING;
    try {
        const auto region = entryOf(scene).changedRegion(fromTime, toTime, capacity);
        if (!region)
            return VELTRANE_SCENE_REGION_EVERYTHING;
        // changedRegion returns at most `capacity` rectangles, so the copy stays within the
        // caller's array. A count of 0 says nothing changed, unlike the value for everything.
        std::copy(region->begin(), region->end(), rects);
        return uint32_t(region->size());
    } catch (...) {
        return VELTRANE_SCENE_REGION_EVERYTHING;
    }
}

// The entry must have come from new, and its handle must not be used afterwards.
void destroyScene(VeltraneScene *scene) { delete &entryOf(scene); }

// Null is fine here, so a success result may be passed too.
void freeMessage(char *message) { std::free(message); }

} // namespace detail
} // namespace veltrane
