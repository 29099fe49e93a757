// The Beach's ground, shared by its shaders: sand, surf, shallows and sea painted from the signed distance
// field (negative on the islands, positive over the water). "variation" sets how much the colours and the
// shelf wander, "width" how far the shallow shelf reaches (units), "clear" how clearly the sand bottom and
// the caustics show through; the seed term moves the pattern. The including shader declares the uniforms
// block and the textures firstField, field and caustics.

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

// The ground's colour at `p` (units) from its time-independent inputs: the signed distance in units (du),
// the broad and the fine noise; `time` moves the swell, the caustics and the surf.
vec3 beachColour(vec2 p, float du, float broad, float fine, float time, SpriteUniforms uniforms) {
    float variation = uniforms.extra.x / 100.0;
    float shelf = max(uniforms.extra.y, 1.0);
    float clarity = clamp(uniforms.extra.z / 110.0, 0.0, 2.0);
    float seedTerm = uniforms.extra.w;
    // A fixed soft edge in units: screen-space derivatives are unreliable across the full-target
    // triangle on some rasterisers (seams where it is clipped).
    float aa = 0.7;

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
    return mix(water, sand, landCover);
}

// The broad noise at `p` (units), -0.5 … 0.5.
float broadNoise(vec2 p, float seedTerm) { return valueNoise(p / 260.0 + seedTerm) - 0.5; }

// The fine grain at `p`: it fades out before the deep sea, where it is not worked out at all.
float fineNoise(vec2 p, float du, float seedTerm) {
    return du < 40.0 ? (valueNoise(p / 55.0 - seedTerm * 1.7) - 0.5) * (1.0 - smoothstep(20.0, 40.0, du)) : 0.0;
}

// Units of the field's distance at `sceneCoord` (0 … 1 across the display) morphing by the blend; outside a
// morph (blend 1, the usual frame) only the current field is read.
float distanceUnits(vec2 sceneCoord, SpriteUniforms uniforms) {
    float d = fieldDistance(field, sceneCoord);
    if (uniforms.blend < 1.0)
        d = mix(fieldDistance(firstField, sceneCoord), d, uniforms.blend);
    return d / (min(uniforms.viewport.x, uniforms.viewport.y) / 900.0);
}

// The ground's inputs as kept between frames (RGBA8): the distance in units over -256 … 768 in red (high
// byte) and green (low byte), the broad noise in blue, the fine grain in alpha (both shifted by 0.5).
vec4 encodedInputs(float du, float broad, float fine) {
    float v = floor(clamp((du + 256.0) / 1024.0, 0.0, 1.0) * 65535.0 + 0.5);
    float high = floor(v / 256.0);
    return vec4(high / 255.0, (v - high * 256.0) / 255.0, broad + 0.5, fine + 0.5);
}

vec3 decodedInputs(vec4 bytes) {
    float v = floor(bytes.r * 255.0 + 0.5) * 256.0 + floor(bytes.g * 255.0 + 0.5);
    return vec3(v / 65535.0 * 1024.0 - 256.0, bytes.b - 0.5, bytes.a - 0.5);
}
