/* The scene plug-in interface, version 1: the one place where the application and a scene bundle meet.
 *
 * A scene bundle names, in its Info.plist key NSPrincipalClass, an exported C function that returns a
 * pointer to a static VeltraneSceneV1 table. The table is filled by SceneSDK (ScenePluginEntry), never by
 * hand. What crosses: the scene state as UTF-8 JSON bytes, numbers, message strings, the structs below, and
 * borrowed pointers to objects of the shared GPU library. No exception crosses.
 *
 * The GPU library is part of this interface. A scene calls the C++ classes of platform/gpu directly (they
 * are one shared library, Contents/Frameworks/libVeltraneGPU.so, loaded once for the app and every scene),
 * so those headers, and the C++ standard library types in them (GCC's libstdc++, C++11 string ABI), are
 * part of ABI 1. The table records the GPU interface version the scene was built against
 * (VELTRANE_GPU_INTERFACE_VERSION, platform/gpu/GpuInterface.h); the loader refuses a table whose version
 * differs from the loaded GPU library's. Why not a C table of GPU calls: a scene draws with a dozen object
 * kinds and some forty calls; a C mirror of all of them would be a second GPU interface to keep in step
 * with the first for every change, while the scenes and the app are built from one tree by one toolchain.
 * The version check turns a mismatch into a refused scene instead of undefined behaviour.
 *
 * Compatibility, both directions:
 *   - VELTRANE_SCENE_ABI_VERSION changes on a break: a field or callback removed, reordered or given another
 *     type or meaning, a callback becoming required, or a struct the host fills changing a field it has.
 *     The host refuses every other ABI version.
 *   - Only `size` grows when a field is appended at the end: an optional callback in VeltraneSceneV1, or a
 *     field in a struct the host fills (VeltraneSceneResources, VeltraneSceneGPU). The reader treats what
 *     lies beyond the writer's `size` as absent: the host copies min(size, sizeof(VeltraneSceneV1)) bytes
 *     into a zeroed table (an older, smaller table reads its newer optional callbacks as NULL); a plug-in
 *     reads a host struct's field only when VELTRANE_HAS_FIELD says the host's `size` covers it.
 *   - The host refuses a table larger than it knows (built against a newer SDK), smaller than the required
 *     part, or with a required callback missing.
 *
 * Messages: a callback that can fail returns a UTF-8 sentence for the user (NULL means success), allocated by
 * the plug-in and handed back to freeString by the host. What a plug-in allocates, it frees.
 * Every callback is called on the application's main thread.
 */
#ifndef VELTRANE_SCENE_V1_H
#define VELTRANE_SCENE_V1_H

#include "platform/gpu/GpuInterface.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELTRANE_SCENE_ABI_VERSION 1u

/* Objects of the shared GPU library, borrowed for the duration of the call unless said otherwise: each is
 * the address of the C++ object (veltrane::gpu::Device and so on). */
typedef struct VeltraneGpuDevice VeltraneGpuDevice;
typedef struct VeltraneGpuCommandQueue VeltraneGpuCommandQueue;
typedef struct VeltraneGpuRenderPipelineState VeltraneGpuRenderPipelineState;
typedef struct VeltraneGpuTexture VeltraneGpuTexture;
typedef struct VeltraneGpuRenderCommandEncoder VeltraneGpuRenderCommandEncoder;

/* One scene object, made by makeRenderer and owned by the host until destroy. */
typedef struct VeltraneScene VeltraneScene;

/* Whether a struct whose writer set `size` holds `field` (pointer may be NULL). */
#define VELTRANE_HAS_FIELD(pointer, type, field)                                                                   \
    ((pointer) != NULL && (pointer)->size >= offsetof(type, field) + sizeof(((type *)0)->field))

/* Filled by the host. The scene bundle's resources, as the host verified them against the bundle's signature.
 * A scene reads its resources only through this (never from the bundle's folder, which could change after
 * verification). */
typedef struct VeltraneSceneResources {
    uint32_t size; /* sizeof(VeltraneSceneResources) as the host was built */
    void *context;
    /* The bytes of Contents/Resources/<name> (a file name such as "Shaders.shaderlib"), or NULL (with
     * *length 0) when the bundle has no such resource. The bytes stay valid and unchanged for the life of the
     * process. */
    const uint8_t *(*bytes)(void *context, const char *name, size_t *length);
    /* A folder of this scene's own for what it may keep between launches and make again when it is gone
     * (an absolute path, UTF-8; it may not exist yet), or NULL. Nothing else is kept there, and what the
     * scene reads back from it is outside input. */
    const char *cacheFolder;
} VeltraneSceneResources;

/* Filled by the host for prepare: the shared GPU objects, valid for the life of the process (the scene may
 * keep them). */
typedef struct VeltraneSceneGPU {
    uint32_t size; /* sizeof(VeltraneSceneGPU) as the host was built */
    VeltraneGpuDevice *device;
    VeltraneGpuCommandQueue *queue;
    VeltraneGpuRenderPipelineState *spritePipeline;
    VeltraneGpuTexture *caustics;
} VeltraneSceneGPU;

/* A rectangle of the drawable in fractions of its width and height: (0, 0) is the top-left corner, (1, 1) the
 * bottom-right. */
typedef struct VeltraneSceneRect {
    float x, y, width, height;
} VeltraneSceneRect;

/* changedRegion's answer when the scene cannot bound what changed: the whole drawable. */
#define VELTRANE_SCENE_REGION_EVERYTHING UINT32_MAX

typedef struct VeltraneSceneV1 {
    uint32_t abiVersion;          /* VELTRANE_SCENE_ABI_VERSION */
    uint32_t size;                /* sizeof(VeltraneSceneV1) as the plug-in was built */
    uint32_t gpuInterfaceVersion; /* VELTRANE_GPU_INTERFACE_VERSION as the plug-in was built */

    /* Required. */

    /* A new scene object; NULL when none can be made. resources stays valid for the life of the process. */
    VeltraneScene *(*makeRenderer)(const VeltraneSceneResources *resources);
    /* Releases a scene object made by makeRenderer. */
    void (*destroy)(VeltraneScene *scene);
    /* Once per scene object, before anything else. */
    char *(*prepare)(VeltraneScene *scene, const uint8_t *state, size_t stateLength, const VeltraneSceneGPU *gpu);
    /* A new state, sent only when it differs from the last accepted one. time: scene clock, seconds. */
    char *(*apply)(VeltraneScene *scene, const uint8_t *state, size_t stateLength, double time);
    /* Encodes the whole picture into the open encoder and returns with it still open. The time comes first. */
    void (*encode)(VeltraneScene *scene, double time, VeltraneGpuRenderCommandEncoder *encoder);
    /* Frees a message returned by prepare or apply. */
    void (*freeString)(char *message);

    /* Optional callbacks are appended here (and read as NULL from an older, smaller table). */

    /* Optional. Where the picture encoded at toTime can differ from the one encoded at fromTime, the state
     * staying the one last applied: writes up to `capacity` rectangles into `rects` and returns how many it
     * wrote, 0 when nothing changes, or VELTRANE_SCENE_REGION_EVERYTHING when the change cannot be bounded in
     * that many rectangles. Pixels outside the rectangles must come out the same at both times (within
     * rounding). The host treats a missing callback, and any time after an apply, as everything. */
    uint32_t (*changedRegion)(VeltraneScene *scene, double fromTime, double toTime, VeltraneSceneRect *rects,
                              uint32_t capacity);
} VeltraneSceneV1;

/* The size of the required part: a table shorter than this is refused. */
#define VELTRANE_SCENE_V1_REQUIRED_SIZE (offsetof(VeltraneSceneV1, freeString) + sizeof(void (*)(char *)))

/* The principal-class entry: returns the plug-in's static table. */
typedef const VeltraneSceneV1 *(*VeltraneSceneEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
