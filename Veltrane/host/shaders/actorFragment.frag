#version 450
// Sprite colour, premultiplied (the pipeline blends one / one minus source alpha). Every material takes the
// texture rectangle of fragment texture 0, cross-faded to the second rectangle by its weight; the material
// code (pose.w) then says how it is laid down:
//   0 plain (the icon marks, the Beach's wake)        1 palms and beach objects (plain)
//   2 shadow on land: the picture's coverage as warm shade
//   3 yachts and birds (plain)                        4 bird shadow: cool shade over land and water
//   5 + f  under or on the water (manta, reflections): blurred and tinted towards the water by f
//   6 + f  reefs: blurred and tinted by their shade f, fading where the coast (textures 1 and 2, the two
//          distance fields mixed by the uniform blend) comes over them
#include "SceneSDK/SceneMetal.glsl"
#include "SceneSDK/BeachField.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D atlas;
layout(set = 0, binding = 9) uniform sampler2D firstField;
layout(set = 0, binding = 10) uniform sampler2D field;

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 crossCoord;
layout(location = 2) in float crossWeight;
layout(location = 3) in float opacity;
layout(location = 4) flat in float materialCode;
layout(location = 5) in vec2 sceneCoord;

layout(location = 0) out vec4 color;

const vec3 landShade = vec3(0.22, 0.15, 0.07);
const vec3 waterShade = vec3(0.02, 0.13, 0.18);
const vec3 waterTint = vec3(0.05, 0.42, 0.55);

vec4 picture(float bias) {
    vec4 first = texture(atlas, texCoord, bias);
    return crossWeight > 0.0 ? mix(first, texture(atlas, crossCoord, bias), crossWeight) : first;
}

void main() {
    float material = floor(materialCode + 0.001);
    float fraction = clamp(materialCode - material, 0.0, 1.0);
    if (material == 2.0 || material == 4.0) {
        float coverage = picture(0.0).a * opacity;
        color = vec4((material == 2.0 ? landShade : waterShade) * coverage, coverage);
    } else if (material == 5.0) {
        vec4 seen = picture(fraction * 8.0);
        seen.rgb = mix(seen.rgb, waterTint * seen.a, clamp(fraction * 2.2, 0.0, 1.0));
        color = seen * opacity;
    } else if (material == 6.0) {
        float unit = min(uniforms.viewport.x, uniforms.viewport.y) / 900.0;
        float d = mix(fieldDistance(firstField, sceneCoord), fieldDistance(field, sceneCoord), uniforms.blend) / unit;
        vec4 seen = picture(1.2 + fraction * 2.0);
        seen.rgb = mix(seen.rgb, waterTint * seen.a, clamp(0.18 + fraction * 0.55, 0.0, 0.9));
        color = seen * (opacity * 0.9 * smoothstep(0.0, 12.0, d));
    } else {
        color = picture(0.0) * opacity;
    }
}
