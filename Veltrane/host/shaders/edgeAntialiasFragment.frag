#version 450
// Smooths hard edges of the scene texture (fragment texture 0, the target's own size) into the target.
// Where the luma of the four direct neighbours spans less than the threshold, the pixel is copied
// unchanged; across an edge it becomes half itself and an eighth of each neighbour.

layout(set = 0, binding = 8) uniform sampler2D scene;

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

const float edgeThreshold = 0.125;

float luma(vec3 rgb) { return dot(rgb, vec3(0.299, 0.587, 0.114)); }

vec4 fetch(ivec2 at, ivec2 last) { return texelFetch(scene, clamp(at, ivec2(0), last), 0); }

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(scene, 0) - 1;
    vec4 centre = fetch(at, last);
    vec4 west = fetch(at + ivec2(-1, 0), last), east = fetch(at + ivec2(1, 0), last);
    vec4 north = fetch(at + ivec2(0, -1), last), south = fetch(at + ivec2(0, 1), last);
    float lumas[5] = float[5](luma(centre.rgb), luma(west.rgb), luma(east.rgb), luma(north.rgb), luma(south.rgb));
    float low = lumas[0], high = lumas[0];
    for (int i = 1; i < 5; ++i) {
        low = min(low, lumas[i]);
        high = max(high, lumas[i]);
    }
    color = high - low < edgeThreshold ? centre : centre * 0.5 + (west + east + north + south) * 0.125;
}
