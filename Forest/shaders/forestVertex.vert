#version 450
// Forest sprites, one ForestSprite per instance (vertex buffer 0), uniforms at vertex buffer 1, the pass
// at vertex buffer 2 and the crops' slices at vertex buffer 3 (ForestCropSlices): 0 draws each sprite, 1
// lays each plant's blurred silhouette on the ground as its cast shadow (light from the upper left, so
// shadows fall toward the lower right), 2 squeezes it into a soft contact shadow at the plant's foot.
// Vertices come as a triangle list, six a slice: a plant draws its crop's slices (the parts that can show
// anything), an animal or shadow ellipse its whole quad in one slice. Every point of a slice lands where
// the whole quad's two triangles (top-left, top-right, bottom-left and top-right, bottom-left,
// bottom-right) put it, so trimming changes which pixels are drawn, never what they show.
#include "Forest/shaders/ForestShared.glsl"

layout(std430, set = 0, binding = 0) readonly buffer Sprites { ForestSprite sprites[]; };
layout(std430, set = 0, binding = 1) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(std430, set = 0, binding = 2) readonly buffer Pass { int pass; };
layout(std430, set = 0, binding = 3) readonly buffer Slices { vec4 slices[]; };

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec2 local;      // 0 … 1 across the quad
layout(location = 2) out float visibility;
layout(location = 3) out float tint;
layout(location = 4) out float depth;     // 0 at the top of the screen, 1 at the bottom
layout(location = 5) flat out int code;   // 0 tree, 1 undergrowth, 3 animal or shadow
layout(location = 6) flat out int drawPass;
layout(location = 7) flat out int ellipse; // a shadow sprite without a picture

const int forestSlices = 8;
const int cornerOrder[6] = int[6](0, 1, 2, 1, 2, 3);

// Where the whole quad's `corner` (each coordinate 0 or 1) lands, in points.
vec2 placed(ForestSprite sprite, vec2 corner) {
    vec2 size = sprite.bounds.zw;
    if (code >= 3)
        return sprite.bounds.xy + (corner - 0.5) * size;
    vec2 foot = sprite.bounds.xy;
    float above = 1.0 - corner.y; // 0 at the foot, 1 at the top
    float sway = sin(uniforms.time * (code == 0 ? 0.7 : 1.3) + sprite.traits.z) * size.y *
                 (code == 0 ? 0.010 : 0.02) * above * above;
    if (pass == 1)
        return foot + vec2((corner.x - 0.5) * size.x * (1.0 + 0.2 * above), 0.0) + above * size.y * vec2(0.36, 0.16) +
               vec2(sway * 0.6, 0.0);
    if (pass == 2)
        return foot + vec2((corner.x - 0.5) * size.x * 0.95, (corner.y - 0.62) * size.y * 0.14);
    return foot + vec2((corner.x - 0.5) * size.x + sway, -above * size.y);
}

void main() {
    ForestSprite sprite = sprites[gl_InstanceIndex];
    int slice = gl_VertexIndex / 6, cornerIndex = cornerOrder[gl_VertexIndex % 6];
    vec2 corner = vec2(float(cornerIndex & 1), float((cornerIndex >> 1) & 1));
    code = int(sprite.traits.x + 0.5);
    drawPass = pass;
    ellipse = (sprite.texCoords == vec4(0.0)) ? 1 : 0;

    // The part of the quad this slice covers: left, right, top, bottom as fractions of it.
    vec4 part = slice == 0 ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(0.0);
    if (code < 3) {
        // Where a point covers more texels than the slices allow for, the sampler reaches past them.
        float footprint = sprite.texCoords.w * slices[0].x / max(sprite.bounds.w, 1e-6);
        if (pass != 0 || footprint <= slices[0].y)
            part = slices[1 + int(sprite.crop + 0.5) * forestSlices + slice];
    }
    vec2 at = vec2(mix(part.x, part.y, corner.x), mix(part.z, part.w, corner.y));

    vec2 topLeft = placed(sprite, vec2(0.0, 0.0)), topRight = placed(sprite, vec2(1.0, 0.0));
    vec2 bottomLeft = placed(sprite, vec2(0.0, 1.0)), bottomRight = placed(sprite, vec2(1.0, 1.0));
    // Rows depend on the height alone (the quad's top and bottom are level), so slices meet exactly.
    vec2 point;
    point.y = mix(topLeft.y, bottomLeft.y, at.y);
    point.x = at.x + at.y <= 1.0
                  ? topLeft.x + at.x * (topRight.x - topLeft.x) + at.y * (bottomLeft.x - topLeft.x)
                  : bottomRight.x + (1.0 - at.x) * (bottomLeft.x - bottomRight.x) +
                        (1.0 - at.y) * (topRight.x - bottomRight.x);
    if (code < 3) {
        visibility = mix(sprite.visibility.x, sprite.visibility.y, uniforms.blend);
        tint = sprite.traits.y;
        depth = clamp(sprite.bounds.y / uniforms.height, 0.0, 1.0);
    } else {
        visibility = sprite.visibility.x;
        tint = 1.0;
        depth = clamp(sprite.bounds.y / uniforms.height, 0.0, 1.0);
    }
    // A negative width walks the same rectangle from its right edge.
    texCoord = sprite.texCoords.xy + at * sprite.texCoords.zw;
    local = at;
    gl_Position = vec4(point.x / uniforms.width * 2.0 - 1.0, 1.0 - point.y / uniforms.height * 2.0, 0.0, 1.0);
    // A sprite that shows nothing (a plant inside a clearing) collapses to a point and costs no pixels.
    if (visibility <= 0.0)
        gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
}
