#version 450
// The Beach's terrain: sand, surf, shallows and sea painted from the signed distance field (negative on the
// islands, positive over the water), morphing from the first field to the current one by the uniform
// blend. "variation" sets how much the colours and the shelf wander, "width" how far the shallow shelf
// reaches (units), "clear" how clearly the sand bottom and the caustics show through; the seed term moves
// the pattern.
#include "SceneSDK/SceneMetal.glsl"

layout(std430, set = 0, binding = 4) readonly buffer Uniforms { SpriteUniforms uniforms; };
layout(set = 0, binding = 8) uniform sampler2D firstField;
layout(set = 0, binding = 9) uniform sampler2D field;
layout(set = 0, binding = 10) uniform sampler2D caustics;
layout(set = 0, binding = 11) uniform sampler2D atlas;

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

// Points from a field sample: red holds the high byte, green the low byte.
float decoded(vec2 rg) { return (rg.r * 255.0 * 256.0 + rg.g * 255.0) / 65535.0 * 1024.0 - 256.0; }

float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }

float valueNoise(vec2 p) {
    vec2 i = floor(p), f = fract(p);
    vec2 s = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1, 0)), s.x), mix(hash(i + vec2(0, 1)), hash(i + vec2(1, 1)), s.x), s.y);
}

// Two soft octaves, −0.5 … 0.5.
float softNoise(vec2 p) { return valueNoise(p) * 0.65 + valueNoise(p * 2.7 + 17.0) * 0.35 - 0.5; }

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

    float d = mix(decoded(texture(firstField, sceneCoord).rg), decoded(texture(field, sceneCoord).rg),
                  uniforms.blend);
    float du = d / unit;
    // A fixed soft edge in units: screen-space derivatives are unreliable across the full-target
    // triangle on some rasterisers (seams where it is clipped).
    float aa = 0.7;

    float broad = softNoise(p / 260.0 + seedTerm);
    float fine = softNoise(p / 55.0 - seedTerm * 1.7);

    // Land: wet sand at the waterline drying inland, with soft drifts.
    vec3 sand = mix(wetSand, drySand, smoothstep(-1.0, -9.0, du));
    sand = mix(sand, paleSand, smoothstep(-20.0, -70.0, du) * (0.45 + broad * 0.6));
    sand *= 1.0 + (broad * 0.07 + fine * 0.035) * variation * 2.0;

    // Water: a shelf of shallows that wanders with the noise, then the lagoon and the deep.
    float shelfDepth = clamp((du + broad * variation * shelf * 0.45) / shelf, 0.0, 1.0);
    vec3 water = mix(shallowWater, lagoonWater, smoothstep(0.0, 0.45, shelfDepth));
    water = mix(water, deepWater, smoothstep(0.35, 1.0, shelfDepth));
    water *= 1.0 + fine * 0.05 * variation * 2.0;
    // The sand bottom shows through clear shallow water.
    float bottom = (1.0 - smoothstep(0.0, 0.5, shelfDepth)) * 0.35 * clarity;
    water = mix(water, mix(wetSand, shallowWater, 0.55), clamp(bottom, 0.0, 0.8));

    // Caustics: the thinner of two drifting layers, strongest in the shallows.
    vec2 causticsCoord = p / 150.0;
    float first = texture(caustics, causticsCoord + vec2(time * 0.011, time * 0.007) + seedTerm).g;
    float second = texture(caustics, causticsCoord * 1.13 + vec2(-time * 0.009, time * 0.012)).g;
    float light = min(first, second);
    water += vec3(0.80, 1.0, 0.97) * light * clarity * 0.30 * (1.0 - smoothstep(0.05, 0.75, shelfDepth));

    // Surf: a foam edge that breathes, and a soft swell rolling in.
    float swell = 0.5 + 0.5 * sin(du * 0.55 - time * 1.3 + fine * 5.0);
    float foam = (1.0 - smoothstep(0.5, 6.5, du)) * (0.55 + 0.35 * swell);
    float phase = fract(time * 0.09 + broad * 0.8);
    float ringAt = mix(24.0, 2.0, phase);
    float ring = exp(-pow((du - ringAt) / 1.6, 2.0)) * sin(phase * 3.14159) * 0.35;
    water = mix(water, foamColour, clamp(foam + ring, 0.0, 0.85));

    float landCover = 1.0 - smoothstep(-aa, aa, du);
    color = vec4(mix(water, sand, landCover), 1.0);
}
