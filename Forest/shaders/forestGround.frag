#version 450
// The whole forest floor: its still part, slowly drifting sun flecks, and at night moonlight and fireflies
// glowing near the clearings' edges.
#include "Forest/shaders/ForestGround.glsl"

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    float inside, d;
    vec3 ground = groundBase(sceneCoord, inside, d);
    vec2 point = groundPoint(sceneCoord, vec2(uniforms.width, uniforms.height));
    vec2 seed = groundSeed(uniforms.seedPhase);

    ground += fleckColour * sunFleck(point, uniforms.time, seed) * (1.0 - inside * 0.6) * (1.0 - uniforms.night);

    // Night: moonlight, the clearings a little brighter than the wood.
    vec3 nightGround = moonlit(ground, 1.0) * (0.85 + 0.35 * inside);
    ground = mix(ground, nightGround, uniforms.night);

    // Fireflies near the clearings at night, from this cell and its neighbours.
    if (uniforms.night > 0.0) {
        vec2 cell = floor(point / fireflyCell);
        float glow = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                vec2 c = cell + vec2(dx, dy);
                float h = hash(c + seed), time = fireflyTime(c, uniforms.fireflyTimes);
                glow += fireflyGlow(length(point - fireflyCentre(c, h, time)), fireflyBlink(h, time));
            }
        ground += fireflyColour * glow * fireflyReach(d) * uniforms.night;
    }

    ground *= vignette(sceneCoord, uniforms.night);
    color = vec4(ground, 1.0);
}
