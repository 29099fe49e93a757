#version 450
// The Beach's terrain drawn whole: sand, surf, shallows and sea from the distance field, morphing from the
// first field to the current one by the uniform blend.
#include "SceneSDK/SceneMetal.glsl"
#include "SceneSDK/BeachField.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D firstField;
layout(set = 0, binding = 9) uniform sampler2D field;
layout(set = 0, binding = 10) uniform sampler2D caustics;
layout(set = 0, binding = 11) uniform sampler2D atlas;

#include "Beach/shaders/BeachGround.glsl"

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    float unit = min(uniforms.viewport.x, uniforms.viewport.y) / 900.0;
    vec2 p = sceneCoord * uniforms.viewport / unit; // units
    float du = distanceUnits(sceneCoord, uniforms);
    float broad = broadNoise(p, uniforms.extra.w);
    float fine = fineNoise(p, du, uniforms.extra.w);
    color = vec4(beachColour(p, du, broad, fine, uniforms.time, uniforms), 1.0);
}
