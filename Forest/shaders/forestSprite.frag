#version 450
// Forest sprite colour, premultiplied (the pipeline blends one / one minus source alpha). Pass 0 draws the
// picture with the plant's tint, a touch of distance haze toward the top of the screen and moonlight at
// night; passes 1 and 2 draw the blurred atlas as a dark shadow; a sprite without a picture is a soft
// shadow ellipse.
#include "Forest/shaders/ForestShared.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D picture;
layout(set = 0, binding = 9) uniform sampler2D reduced; // the picture at half size (or the picture itself)

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 local;
layout(location = 2) in float visibility;
layout(location = 3) in float tint;
layout(location = 4) in float depth;
layout(location = 5) flat in int code;
layout(location = 6) flat in int drawPass;
layout(location = 7) flat in int ellipse;

layout(location = 0) out vec4 color;

const vec3 shadowColour = vec3(0.02, 0.05, 0.035);

// The pictures are drawn two to three times smaller than they are painted and have no mipmaps. Where a
// pixel covers more than about one and a half texels of the picture, the half-size copy is read instead,
// and where it covers more than that of the copy too, four samples on a rotated grid inside the pixel keep
// fine leaves from sparkling while the trees sway. One read a pixel is the common case: a device that runs
// on the processor pays for every texel read of every overlapping plant.
// dx, dy: the texture coordinate's change across one pixel (taken in uniform control flow).
vec4 filtered(vec2 coord, vec2 dx, vec2 dy) {
    vec2 texels = vec2(textureSize(picture, 0));
    float footprint = max(length(dx * texels), length(dy * texels));
    if (footprint < 1.5)
        return texture(picture, coord);
    if (footprint * float(textureSize(reduced, 0).x) / texels.x < 1.5)
        return texture(reduced, coord);
    return 0.25 * (texture(reduced, coord + 0.375 * dx + 0.125 * dy) + texture(reduced, coord - 0.375 * dx - 0.125 * dy) +
                   texture(reduced, coord + 0.125 * dx - 0.375 * dy) + texture(reduced, coord - 0.125 * dx + 0.375 * dy));
}

void main() {
    vec2 dx = dFdx(texCoord), dy = dFdy(texCoord);
    float night = uniforms.night;
    if (ellipse == 1) {
        float r = length((local - 0.5) * 2.0);
        float a = smoothstep(1.0, 0.15, r) * visibility * mix(0.75, 0.55, night);
        color = vec4(shadowColour * a, a);
        return;
    }
    if (code < 3 && drawPass != 0) {
        vec4 texel = texture(picture, texCoord);
        float strength = (drawPass == 1 ? 0.30 : 0.42) * mix(1.0, 0.55, night);
        float a = texel.a * visibility * strength;
        color = vec4(shadowColour * a, a);
        return;
    }
    vec4 texel = filtered(texCoord, dx, dy);
    vec3 rgb = texel.rgb;
    if (code < 3) {
        rgb = min(rgb * vec3(tint, mix(1.0, tint, 0.7), mix(1.0, tint, 0.4)), vec3(texel.a));
        // Farther plants (higher on the screen) sit a little in the haze of the wood.
        rgb = mix(rgb, vec3(0.36, 0.48, 0.40) * texel.a, (1.0 - depth) * 0.16);
    }
    rgb = moonlit(rgb, night);
    color = vec4(rgb, texel.a) * visibility;
}
