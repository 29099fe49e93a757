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

    // Fireflies near the clearings at night: one per cell of 46 units, wandering and blinking.
    if (uniforms.night > 0.0) {
        vec2 cell = floor(point / 46.0);
        float glow = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                vec2 c = cell + vec2(dx, dy);
                float h = hash(c + seed);
                vec2 centre = (c + 0.5 + 0.35 * vec2(sin(uniforms.time * (0.3 + h) + h * 40.0),
                                                     cos(uniforms.time * (0.25 + 0.5 * h) + h * 17.0))) * 46.0;
                float blink = smoothstep(0.55, 1.0, sin(uniforms.time * (0.8 + h) + h * 30.0) * 0.5 + 0.5);
                float r = length(point - centre);
                glow += blink * (exp(-r * r / 8.0) + 0.45 * exp(-r * r / 140.0)) * step(0.35, h);
            }
        float nearClearing = 1.0 - smoothstep(0.0, 60.0, abs(d - 10.0));
        ground += vec3(0.85, 0.95, 0.45) * glow * nearClearing * uniforms.night;
    }

    ground *= vignette(sceneCoord, uniforms.night);
    color = vec4(ground, 1.0);
}
