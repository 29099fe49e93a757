#version 450
// The forest floor without what moves over it, kept while the state holds. By day: the colour with the
// vignette, and in alpha how much a sun fleck lights the point (less inside the clearings, and the
// vignette's share). At night: the moonlit floor with the night's vignette, and in alpha how much a
// firefly lights the point (only near the clearings' edges, and the vignette's share).
#include "Forest/shaders/ForestGround.glsl"

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    float inside, d;
    vec3 ground = groundBase(sceneCoord, inside, d);
    if (uniforms.night > 0.0) {
        float shade = vignette(sceneCoord, 1.0);
        color = vec4(moonlit(ground, 1.0) * (0.85 + 0.35 * inside) * shade, fireflyReach(d) * shade);
        return;
    }
    float shade = vignette(sceneCoord, 0.0);
    color = vec4(ground * shade, (1.0 - inside * 0.6) * shade);
}
