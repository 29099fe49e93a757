/* The scene plug-in interface, version 1: the one place where the application and a scene bundle meet.
 *
 * A scene bundle names, in its Info.plist key NSPrincipalClass, an exported C function that returns a
 * pointer to a static VeltraneSceneV1 table. The table is filled by SceneSDK (ScenePluginEntry), never by
 * hand. Only plain data crosses: the scene state as UTF-8 JSON bytes, numbers, message strings and
 * borrowed pointers to GPU-layer objects. No C++ type and no exception crosses.
 *
 * Compatibility: fields are only appended, never reordered or removed; a changed callback keeps its slot and
 * gains a successor ending in 2. The host copies min(size, sizeof(VeltraneSceneV1)) bytes into a zeroed
 * table and refuses an unknown abiVersion, a size larger than it knows or smaller than the required part,
 * and a missing required callback.
 *
 * Messages: a callback that can fail returns a UTF-8 sentence for the user (NULL means success), allocated by
 * the plug-in and handed back to freeString by the host. What a plug-in allocates, it frees.
 * Every callback is called on the application's main thread.
 */
#ifndef VELTRANE_SCENE_V1_H
#define VELTRANE_SCENE_V1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELTRANE_SCENE_ABI_VERSION 1u

/* GPU-layer objects, borrowed for the duration of the call unless said otherwise. They are the objects of
 * the shared GPU library that the application and every scene link (veltrane::gpu::Device and so on). */
typedef struct VeltraneGpuDevice VeltraneGpuDevice;
typedef struct VeltraneGpuCommandQueue VeltraneGpuCommandQueue;
typedef struct VeltraneGpuRenderPipelineState VeltraneGpuRenderPipelineState;
typedef struct VeltraneGpuTexture VeltraneGpuTexture;
typedef struct VeltraneGpuRenderCommandEncoder VeltraneGpuRenderCommandEncoder;

/* One scene object, made by makeRenderer and owned by the host until destroy. */
typedef struct VeltraneScene VeltraneScene;

/* The scene bundle's resources, as the host verified them against the bundle's signature. A scene reads its
 * resources only through this (never from the bundle's folder, which could change after verification). */
typedef struct VeltraneSceneResources {
    void *context;
    /* The bytes of Contents/Resources/<name> (a file name such as "Shaders.shaderlib"), or NULL (with
     * *length 0) when the bundle has no such resource. The bytes stay valid and unchanged for the life of the
     * process. */
    const uint8_t *(*bytes)(void *context, const char *name, size_t *length);
} VeltraneSceneResources;

typedef struct VeltraneSceneV1 {
    uint32_t abiVersion; /* VELTRANE_SCENE_ABI_VERSION */
    uint32_t size;       /* sizeof(VeltraneSceneV1) as the plug-in was built */

    /* Required. */

    /* A new scene object; NULL when none can be made. resources stays valid for the life of the process. */
    VeltraneScene *(*makeRenderer)(const VeltraneSceneResources *resources);
    /* Releases a scene object made by makeRenderer. */
    void (*destroy)(VeltraneScene *scene);
    /* Once per scene object, before anything else. device, queue, spritePipeline and caustics stay valid for
     * the life of the process: the scene may keep them. */
    char *(*prepare)(VeltraneScene *scene, const uint8_t *state, size_t stateLength, VeltraneGpuDevice *device,
                     VeltraneGpuCommandQueue *queue, VeltraneGpuRenderPipelineState *spritePipeline,
                     VeltraneGpuTexture *caustics);
    /* A new state, sent only when it differs from the last accepted one. time: scene clock, seconds. */
    char *(*apply)(VeltraneScene *scene, const uint8_t *state, size_t stateLength, double time);
    /* Encodes the whole picture into the open encoder and returns with it still open. The time comes first. */
    void (*encode)(VeltraneScene *scene, double time, VeltraneGpuRenderCommandEncoder *encoder);
    /* Frees a message returned by prepare or apply. */
    void (*freeString)(char *message);

    /* Optional (may be NULL). Declared for development builds; the application never calls them. */
    char *(*runDevelopmentChecks)(VeltraneScene *scene);
    /* Writes a probe value into *value; returns 0 when there is none. */
    int (*developmentLampProbe)(VeltraneScene *scene, double *value);
} VeltraneSceneV1;

/* The size of the required part: a table shorter than this is refused. */
#define VELTRANE_SCENE_V1_REQUIRED_SIZE (offsetof(VeltraneSceneV1, freeString) + sizeof(void (*)(char *)))

/* The principal-class entry: returns the plug-in's static table. */
typedef const VeltraneSceneV1 *(*VeltraneSceneEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
