#version 450
// The Beach's ground at the uniform time from the kept inputs (fragment texture 0, the drawable's size):
// what refreshes the scene's slow layer, a band at a time.
#include "SceneSDK/SceneMetal.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D inputs;
layout(set = 0, binding = 9) uniform sampler2D firstField;
layout(set = 0, binding = 10) uniform sampler2D caustics;
layout(set = 0, binding = 11) uniform sampler2D field;

#include "SceneSDK/BeachField.glsl"
#include "Beach/shaders/BeachGround.glsl"

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() {
    float unit = min(uniforms.viewport.x, uniforms.viewport.y) / 900.0;
    vec2 p = sceneCoord * uniforms.viewport / unit;
    vec3 ground = decodedInputs(texelFetch(inputs, ivec2(gl_FragCoord.xy), 0));
    color = vec4(beachColour(p, ground.x, ground.y, ground.z, uniforms.time, uniforms), 1.0);
}
