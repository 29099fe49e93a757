// The forest floor's still part from the clearance field: sunlit meadow inside the clearings around the
// icons, a mossy rim, and the shaded needle-and-leaf floor under the trees. The includer's fragment texture
// 0 is the previous field and 1 the current one (RG8: the high and low byte of each 16-bit sample); the
// blend uniform mixes them.
#include "Forest/shaders/ForestShared.glsl"
#include "Forest/shaders/ForestNoise.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D previousField;
layout(set = 0, binding = 9) uniform sampler2D currentField;

float decodeSample(vec2 rg) {
    return (floor(rg.r * 255.0 + 0.5) * 256.0 + floor(rg.g * 255.0 + 0.5)) / 65535.0 * 1024.0 - 256.0;
}

// Bilinear over decoded samples (the two bytes must not be filtered apart).
float fieldAt(sampler2D field, vec2 coord) {
    vec2 p = coord * vec2(768.0, 432.0) - 0.5;
    vec2 cell = floor(p);
    vec2 t = p - cell;
    ivec2 i = ivec2(cell);
    ivec2 top = ivec2(767, 431);
    float a = decodeSample(texelFetch(field, clamp(i, ivec2(0), top), 0).rg);
    float b = decodeSample(texelFetch(field, clamp(i + ivec2(1, 0), ivec2(0), top), 0).rg);
    float c = decodeSample(texelFetch(field, clamp(i + ivec2(0, 1), ivec2(0), top), 0).rg);
    float d = decodeSample(texelFetch(field, clamp(i + ivec2(1, 1), ivec2(0), top), 0).rg);
    return mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
}

// The floor at `sceneCoord` before flecks, moonlight and vignette; `inside` is how far the point lies in a
// clearing (0 … 1) and `d` its clearance in scene units (negative inside).
vec3 groundBase(vec2 sceneCoord, out float inside, out float d) {
    vec2 size = vec2(uniforms.width, uniforms.height);
    float unit = min(size.x, size.y) / 900.0;
    vec2 point = groundPoint(sceneCoord, size);
    float current = fieldAt(currentField, sceneCoord);
    float distance = uniforms.blend < 1.0 ? mix(fieldAt(previousField, sceneCoord), current, uniforms.blend) : current;
    d = distance / unit;

    vec2 seed = groundSeed(uniforms.seedPhase);
    float patches = fbm(point * 0.012 + seed, 3) * 1.14;
    float grain = noise(point * 0.5 + seed);

    // Meadow in the clearings: light at their heart, deeper green toward the rim.
    vec3 meadow = mix(vec3(0.50, 0.63, 0.31), vec3(0.62, 0.73, 0.38), smoothstep(-10.0, -50.0, d));
    meadow = mix(meadow, vec3(0.45, 0.58, 0.27), patches * 0.5);
    meadow *= 0.94 + 0.1 * grain;
    // Forest floor: needles and old leaves, darker deep under the trees.
    vec3 floorColour = mix(vec3(0.20, 0.27, 0.16), vec3(0.27, 0.25, 0.15), patches);
    floorColour = mix(floorColour, vec3(0.11, 0.16, 0.11), smoothstep(10.0, 70.0, d));
    floorColour *= 0.9 + 0.2 * grain;
    // Moss along the clearing's edge, and the canopy's shade just outside it.
    float edge = 1.0 - smoothstep(0.0, 9.0, abs(d + 3.0 + (patches - 0.5) * 10.0));
    inside = smoothstep(4.0, -6.0, d + (patches - 0.5) * 8.0);
    vec3 ground = mix(floorColour, meadow, inside);
    ground = mix(ground, vec3(0.33, 0.46, 0.20), edge * 0.55);
    ground *= 1.0 - 0.22 * smoothstep(-6.0, 12.0, d) * (1.0 - smoothstep(12.0, 40.0, d));
    return ground;
}
