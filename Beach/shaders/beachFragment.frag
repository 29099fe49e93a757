#version 450
// The Beach's terrain: sand, surf, shallows and sea painted from the signed distance field (negative on the
// islands, positive over the water), morphing from the first field to the current one by the uniform
// blend. "variation" sets how much the colours and the shelf wander, "width" how far the shallow shelf
// reaches (units), "clear" how clearly the sand bottom and the caustics show through; the seed term moves
// the pattern.
#include "SceneSDK/SceneMetal.glsl"
#include "SceneSDK/BeachField.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D firstField;
layout(set = 0, binding = 9) uniform sampler2D field;
layout(set = 0, binding = 10) uniform sampler2D caustics;
layout(set = 0, binding = 11) uniform sampler2D atlas;

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

// An integer hash of a lattice point, 0 … 1 (cheap on software rasterisers, unlike sine hashes).
float hash(ivec2 cell) {
    uvec2 q = uvec2(cell) * uvec2(1597334677u, 3812015801u);
    uint h = (q.x ^ q.y) * 1597334677u;
    h ^= h >> 16;
    return float(h) * (1.0 / 4294967295.0);
}

float valueNoise(vec2 p) {
    vec2 fl = floor(p), f = p - fl;
    ivec2 i = ivec2(fl);
    vec2 s = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + ivec2(1, 0)), s.x), mix(hash(i + ivec2(0, 1)), hash(i + ivec2(1, 1)), s.x),
               s.y);
}

const vec3 drySand = vec3(0.957, 0.890, 0.741);
const vec3 paleSand = vec3(0.925, 0.855, 0.690);
const vec3 wetSand = vec3(0.820, 0.722, 0.553);
const vec3 shallowWater = vec3(0.420, 0.855, 0.820);
const vec3 lagoonWater = vec3(0.110, 0.640, 0.720);
const vec3 deepWater = vec3(0.035, 0.330, 0.520);
const vec3 foamColour = vec3(0.965, 0.990, 0.985);

void main() {
    vec2 viewport = uniforms.viewport;
    float time = uniforms.time;
    float variation = uniforms.extra.x / 100.0;
    float shelf = max(uniforms.extra.y, 1.0);
    float clarity = clamp(uniforms.extra.z / 110.0, 0.0, 2.0);
    float seedTerm = uniforms.extra.w;

    float unit = min(viewport.x, viewport.y) / 900.0;
    vec2 point = sceneCoord * viewport;
    vec2 p = point / unit; // units

    // Outside a morph (blend 1, the usual frame) only the current field is read.
    float d = fieldDistance(field, sceneCoord);
    if (uniforms.blend < 1.0)
        d = mix(fieldDistance(firstField, sceneCoord), d, uniforms.blend);
    float du = d / unit;
    // A fixed soft edge in units: screen-space derivatives are unreliable across the full-target
    // triangle on some rasterisers (seams where it is clipped).
    float aa = 0.7;

    // Each part is worked out only where it shows, so open sea (most of a desktop) stays cheap.
    float broad = valueNoise(p / 260.0 + seedTerm) - 0.5;
    // The fine grain fades out before the deep sea, where it is not worked out at all.
    float fine = du < 40.0 ? (valueNoise(p / 55.0 - seedTerm * 1.7) - 0.5) * (1.0 - smoothstep(20.0, 40.0, du)) : 0.0;

    // Land: wet sand at the waterline drying inland, with soft drifts.
    vec3 sand = drySand;
    if (du < aa) {
        sand = mix(wetSand, drySand, smoothstep(-1.0, -9.0, du));
        sand = mix(sand, paleSand, smoothstep(-20.0, -70.0, du) * (0.45 + broad * 0.6));
        sand *= 1.0 + (broad * 0.07 + fine * 0.035) * variation * 2.0;
    }

    // Water: a shelf of shallows that wanders with the noise, then the lagoon and the deep.
    vec3 water = deepWater;
    if (du > -aa) {
        float shelfDepth = clamp((du + broad * variation * shelf * 0.45) / shelf, 0.0, 1.0);
        water = mix(shallowWater, lagoonWater, smoothstep(0.0, 0.45, shelfDepth));
        water = mix(water, deepWater, smoothstep(0.35, 1.0, shelfDepth));
        water *= 1.0 + (broad * 0.08 + fine * 0.04) * variation * 2.0;
        // A slow, broad swell on the open sea: the cells of the caustics pattern, large and faint.
        vec2 drift = vec2(time * 0.0011, -time * 0.0008);
        float swell = textureLod(caustics, p / 2600.0 + drift - seedTerm, 0.0).r +
                      textureLod(caustics, mat2(0.8, -0.6, 0.6, 0.8) * p / 1900.0 - drift, 0.0).r;
        water *= 0.975 + 0.025 * swell * smoothstep(0.3, 1.0, shelfDepth);
        float shallows = 1.0 - smoothstep(0.05, 0.75, shelfDepth);
        if (shallows > 0.0) {
            // The sand bottom shows through clear shallow water.
            float bottom = (1.0 - smoothstep(0.0, 0.5, shelfDepth)) * 0.35 * clarity;
            water = mix(water, mix(wetSand, shallowWater, 0.55), clamp(bottom, 0.0, 0.8));
            // Caustics: the thinner of two drifting layers.
            vec2 causticsCoord = p / 150.0;
            float first = textureLod(caustics, causticsCoord + vec2(time * 0.011, time * 0.007) + seedTerm, 0.0).g;
            float second = textureLod(caustics, causticsCoord * 1.13 + vec2(-time * 0.009, time * 0.012), 0.0).g;
            water += vec3(0.80, 1.0, 0.97) * min(first, second) * clarity * 0.30 * shallows;
        }
        if (du < 30.0) {
            // Surf: a foam edge that breathes, and a soft swell rolling in.
            float breathing = 0.5 + 0.5 * sin(du * 0.55 - time * 1.3 + fine * 5.0);
            float foam = (1.0 - smoothstep(0.5, 6.5, du)) * (0.55 + 0.35 * breathing);
            float phase = fract(time * 0.09 + broad * 0.8);
            float ringOffset = (du - mix(24.0, 2.0, phase)) / 1.6;
            float ring = exp(-ringOffset * ringOffset) * sin(phase * 3.14159) * 0.35;
            water = mix(water, foamColour, clamp(foam + ring, 0.0, 0.85));
        }
    }

    float landCover = 1.0 - smoothstep(-aa, aa, du);
    color = vec4(mix(water, sand, landCover), 1.0);
}
