#version 450
// Sprite colour, premultiplied (the pipeline blends one / one minus source alpha). Material 0: the texture
// rectangle of fragment texture 0, cross-faded to the second rectangle by its weight, times the opacity.
#include "SceneSDK/SceneMetal.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D atlas;

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 crossCoord;
layout(location = 2) in float crossWeight;
layout(location = 3) in float opacity;
layout(location = 4) flat in int material;

layout(location = 0) out vec4 color;

void main() {
    vec4 first = texture(atlas, texCoord);
    vec4 picture = crossWeight > 0.0 ? mix(first, texture(atlas, crossCoord), crossWeight) : first;
    color = picture * opacity;
}
