#version 450
// The forest floor from its kept still part (fragment texture 0, the drawable's size) and the sun flecks at
// the uniforms' time: what the whole floor shows, for a fraction of its work. Alpha starts at 0 so that the
// shadows and plants drawn over it leave in alpha how much of the floor they cover.
#include "Forest/shaders/ForestShared.glsl"
#include "Forest/shaders/ForestNoise.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D still;

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    vec4 kept = texelFetch(still, ivec2(gl_FragCoord.xy), 0);
    if (uniforms.night > 0.0) { // no flecks
        color = vec4(kept.rgb, 0.0);
        return;
    }
    vec2 point = groundPoint(sceneCoord, vec2(uniforms.width, uniforms.height));
    float fleck = sunFleck(point, uniforms.time, groundSeed(uniforms.seedPhase));
    color = vec4(kept.rgb + fleckColour * fleck * kept.a, 0.0);
}
