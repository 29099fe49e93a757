#version 450
// Instanced sprite quads: one BeachSprite per instance (vertex buffer 0), the viewport in points (vertex
// buffer 1). A 4-vertex triangle strip walks the corners top-left, top-right, bottom-left, bottom-right.
#include "SceneSDK/SceneMetal.glsl"

layout(std430, set = 0, binding = 0) readonly buffer Sprites { BeachSprite sprites[]; };
layout(std430, set = 0, binding = 1) readonly buffer Viewport { vec2 viewport; };

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec2 crossCoord;
layout(location = 2) out float crossWeight;
layout(location = 3) out float opacity;
layout(location = 4) flat out float materialCode;
layout(location = 5) out vec2 sceneCoord; // (0, 0) top-left, (1, 1) bottom-right of the viewport

void main() {
    BeachSprite sprite = sprites[gl_InstanceIndex];
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    // Points, y down; a negative height swaps top and bottom.
    vec2 offset = (corner - 0.5) * sprite.bounds.zw;
    float c = sprite.pose.x, s = sprite.pose.y;
    vec2 point = sprite.bounds.xy + vec2(offset.x * c - offset.y * s, offset.x * s + offset.y * c);
    gl_Position = vec4(point.x / viewport.x * 2.0 - 1.0, 1.0 - point.y / viewport.y * 2.0, 0.0, 1.0);

    sceneCoord = point / viewport;
    // Origin plus the corner times the extent: a negative width walks leftwards from the origin, so a
    // mirrored rectangle names its right edge as origin.
    vec2 inside = corner * sprite.texCoords.zw;
    texCoord = sprite.texCoords.xy + inside;
    crossCoord = sprite.crossfade.xy + inside;
    crossWeight = sprite.crossfade.z;
    opacity = sprite.pose.z;
    materialCode = sprite.pose.w;
}
