// The forest floor's noise and the parts of it that move: value noise, fractal noise, and the sun flecks
// that drift through the canopy.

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

// Fractal noise of `octaves` layers (the ground runs per pixel: keep them few).
float fbm(vec2 p, int octaves) {
    float sum = 0.0, amplitude = 0.5;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * noise(p);
        p = p * 2.03 + vec2(17.1, 9.7);
        amplitude *= 0.5;
    }
    return sum;
}

// The floor's point in scene units at `sceneCoord`, and the offset the seed gives its noise.
vec2 groundPoint(vec2 sceneCoord, vec2 size) { return sceneCoord * size / (min(size.x, size.y) / 900.0); }
vec2 groundSeed(float seedPhase) { return vec2(seedPhase * 13.0, seedPhase * 7.0); }

// How much sun flecks light `point` at `time`, 0 … 1.
float sunFleck(vec2 point, float time, vec2 seed) {
    return smoothstep(0.5, 0.66, fbm(point * 0.03 + vec2(time * 0.015, time * 0.008) + seed, 2));
}

// A soft vignette holds the picture together at the screen's edges.
float vignette(vec2 sceneCoord, float night) {
    vec2 centred = sceneCoord - 0.5;
    return 1.0 - 0.28 * dot(centred, centred) * (1.0 + night);
}

const vec3 fleckColour = vec3(0.16, 0.14, 0.06);
