#version 450
// Forest sprites, one ForestSprite per instance (vertex buffer 0), uniforms at vertex buffer 1 and the pass
// at vertex buffer 2: 0 draws each sprite, 1 lays each plant's blurred silhouette on the ground as its cast
// shadow (light from the upper left, so shadows fall toward the lower right), 2 squeezes it into a soft
// contact shadow at the plant's foot. A 4-vertex strip walks top-left, top-right, bottom-left, bottom-right.
#include "Forest/shaders/ForestShared.glsl"

layout(std430, set = 0, binding = 0) readonly buffer Sprites { ForestSprite sprites[]; };
layout(std430, set = 0, binding = 1) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(std430, set = 0, binding = 2) readonly buffer Pass { int pass; };

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec2 local;      // 0 … 1 across the quad
layout(location = 2) out float visibility;
layout(location = 3) out float tint;
layout(location = 4) out float depth;     // 0 at the top of the screen, 1 at the bottom
layout(location = 5) flat out int code;   // 0 tree, 1 undergrowth, 3 animal or shadow
layout(location = 6) flat out int drawPass;
layout(location = 7) flat out int ellipse; // a shadow sprite without a picture

void main() {
    ForestSprite sprite = sprites[gl_InstanceIndex];
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    code = int(sprite.traits.x + 0.5);
    drawPass = pass;
    ellipse = (sprite.texCoords == vec4(0.0)) ? 1 : 0;
    vec2 size = sprite.bounds.zw;
    vec2 point;
    if (code < 3) {
        vec2 foot = sprite.bounds.xy;
        float above = 1.0 - corner.y; // 0 at the foot, 1 at the top
        float sway = sin(uniforms.time * (code == 0 ? 0.7 : 1.3) + sprite.traits.z) * size.y *
                     (code == 0 ? 0.010 : 0.02) * above * above;
        if (pass == 1) {
            point = foot + vec2((corner.x - 0.5) * size.x * (1.0 + 0.2 * above), 0.0) +
                    above * size.y * vec2(0.36, 0.16) + vec2(sway * 0.6, 0.0);
        } else if (pass == 2) {
            point = foot + vec2((corner.x - 0.5) * size.x * 0.95, (corner.y - 0.62) * size.y * 0.14);
        } else {
            point = foot + vec2((corner.x - 0.5) * size.x + sway, -above * size.y);
        }
        visibility = mix(sprite.visibility.x, sprite.visibility.y, uniforms.blend);
        tint = sprite.traits.y;
        depth = clamp(foot.y / uniforms.height, 0.0, 1.0);
    } else {
        point = sprite.bounds.xy + (corner - 0.5) * size;
        visibility = sprite.visibility.x;
        tint = 1.0;
        depth = clamp(sprite.bounds.y / uniforms.height, 0.0, 1.0);
    }
    // A negative width walks the same rectangle from its right edge.
    texCoord = sprite.texCoords.xy + corner * sprite.texCoords.zw;
    local = corner;
    gl_Position = vec4(point.x / uniforms.width * 2.0 - 1.0, 1.0 - point.y / uniforms.height * 2.0, 0.0, 1.0);
    // A sprite that shows nothing (a plant inside a clearing) collapses to a point and costs no pixels.
    if (visibility <= 0.0)
        gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
}
