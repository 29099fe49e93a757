#version 450
// A firefly's glow, added (the pipeline blends one / one and keeps the target's alpha) over a frame that
// already shows the floor and what covers it. The glow lights the floor as the whole floor's shader lights
// it: over the kept still floor (fragment texture 0, whose alpha says how much a firefly lights it there),
// at most to white, then under the shadows and plants, which let through one minus the alpha of the layer
// they were drawn in (fragment texture 1).
#include "Forest/shaders/ForestShared.glsl"
#include "Forest/shaders/ForestNoise.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D still;
layout(set = 0, binding = 9) uniform sampler2D covered;

layout(location = 0) flat in vec2 centre;
layout(location = 1) flat in float blink;
layout(location = 0) out vec4 color;

// Where the glow would add nothing (under the canopy, or on floor no firefly lights) the fragment is
// discarded rather than adding zero: the result is the same, and a block of pixels all discarded skips the
// rest of the shader and the blend.
void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float through = 1.0 - texelFetch(covered, pixel, 0).a;
    if (through <= 0.0) // under the canopy
        discard;
    vec4 floorColour = texelFetch(still, pixel, 0);
    if (floorColour.a <= 0.0) // deep in the wood or the clearing
        discard;
    vec2 size = vec2(uniforms.width, uniforms.height);
    vec2 point = groundPoint(gl_FragCoord.xy / vec2(textureSize(still, 0)), size);
    float glow = fireflyGlow(length(point - centre), blink);
    vec3 lit = min(floorColour.rgb + fireflyColour * glow * floorColour.a, vec3(1.0));
    color = vec4((lit - floorColour.rgb) * through, 0.0);
}
