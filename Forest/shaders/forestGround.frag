#version 450
// The forest floor from the clearance field: sunlit meadow inside the clearings around the icons, a mossy
// rim, and the shaded needle-and-leaf floor under the trees, with slowly drifting sun flecks. At night the
// floor is moonlit and fireflies glow near the clearings' edges. Fragment texture 0 is the previous field
// and 1 the current one (RG8: the high and low byte of each 16-bit sample); the blend uniform mixes them.
#include "Forest/shaders/ForestShared.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { ForestUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D previousField;
layout(set = 0, binding = 9) uniform sampler2D currentField;

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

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

float hash(vec2 p) {
    p = fract(p * vec2(123.34, 456.21));
    p += dot(p, p + 45.32);
    return fract(p.x * p.y);
}

float noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0)), f.x),
               f.y);
}

// Fractal noise of `octaves` layers (the ground runs per pixel every frame: keep them few).
float fbm(vec2 p, int octaves) {
    float sum = 0.0, amplitude = 0.5;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * noise(p);
        p = p * 2.03 + vec2(17.1, 9.7);
        amplitude *= 0.5;
    }
    return sum;
}

void main() {
    vec2 size = vec2(uniforms.width, uniforms.height);
    float unit = min(size.x, size.y) / 900.0;
    vec2 point = sceneCoord * size / unit; // scene units
    float current = fieldAt(currentField, sceneCoord);
    float distance = uniforms.blend < 1.0 ? mix(fieldAt(previousField, sceneCoord), current, uniforms.blend) : current;
    float d = distance / unit; // scene units, negative inside a clearing

    vec2 seed = vec2(uniforms.seedPhase * 13.0, uniforms.seedPhase * 7.0);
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
    float inside = smoothstep(4.0, -6.0, d + (patches - 0.5) * 8.0);
    vec3 ground = mix(floorColour, meadow, inside);
    ground = mix(ground, vec3(0.33, 0.46, 0.20), edge * 0.55);
    ground *= 1.0 - 0.22 * smoothstep(-6.0, 12.0, d) * (1.0 - smoothstep(12.0, 40.0, d));

    // Sun flecks drifting slowly through the canopy.
    float fleck = smoothstep(0.5, 0.66, fbm(point * 0.03 + vec2(uniforms.time * 0.015, uniforms.time * 0.008) + seed, 2));
    ground += vec3(0.16, 0.14, 0.06) * fleck * (1.0 - inside * 0.6) * (1.0 - uniforms.night);

    // Night: moonlight, the clearings a little brighter than the wood.
    vec3 nightGround = moonlit(ground, 1.0) * (0.85 + 0.35 * inside);
    ground = mix(ground, nightGround, uniforms.night);

    // Fireflies near the clearings at night: one per cell of 46 units, wandering and blinking.
    if (uniforms.night > 0.0) {
        vec2 cell = floor(point / 46.0);
        float glow = 0.0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                vec2 c = cell + vec2(dx, dy);
                float h = hash(c + seed);
                vec2 centre = (c + 0.5 + 0.35 * vec2(sin(uniforms.time * (0.3 + h) + h * 40.0),
                                                     cos(uniforms.time * (0.25 + 0.5 * h) + h * 17.0))) * 46.0;
                float blink = smoothstep(0.55, 1.0, sin(uniforms.time * (0.8 + h) + h * 30.0) * 0.5 + 0.5);
                float r = length(point - centre);
                glow += blink * (exp(-r * r / 8.0) + 0.45 * exp(-r * r / 140.0)) * step(0.35, h);
            }
        float nearClearing = 1.0 - smoothstep(0.0, 60.0, abs(d - 10.0));
        ground += vec3(0.85, 0.95, 0.45) * glow * nearClearing * uniforms.night;
    }

    // A soft vignette holds the picture together at the screen's edges.
    vec2 centred = sceneCoord - 0.5;
    ground *= 1.0 - 0.28 * dot(centred, centred) * (1.0 + uniforms.night);
    color = vec4(ground, 1.0);
}
