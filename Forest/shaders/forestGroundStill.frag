#version 450
// The day's forest floor without its sun flecks, kept while the state holds: the colour with the vignette,
// and in alpha how much a fleck lights the point (less inside the clearings, and the vignette's share).
#include "Forest/shaders/ForestGround.glsl"

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    float inside, d;
    vec3 ground = groundBase(sceneCoord, inside, d);
    float shade = vignette(sceneCoord, 0.0);
    color = vec4(ground * shade, (1.0 - inside * 0.6) * shade);
}
