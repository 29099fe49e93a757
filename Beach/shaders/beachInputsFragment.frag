#version 450
// The time-independent inputs of the Beach's ground, drawn once per state into a texture of the drawable's
// size (see encodedInputs): the distance from the current field and both noises.
#include "SceneSDK/SceneMetal.glsl"
#include "SceneSDK/BeachField.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D firstField;
layout(set = 0, binding = 9) uniform sampler2D field;
layout(set = 0, binding = 10) uniform sampler2D caustics;

#include "Beach/shaders/BeachGround.glsl"

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    float unit = min(uniforms.viewport.x, uniforms.viewport.y) / 900.0;
    vec2 p = sceneCoord * uniforms.viewport / unit;
    float du = distanceUnits(sceneCoord, uniforms);
    color = encodedInputs(du, broadNoise(p, uniforms.extra.w), fineNoise(p, du, uniforms.extra.w));
}
