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

// Fireflies at night: at most one per cell of 46 units (where the cell's hash reaches 0.35), wandering
// around the cell's centre and blinking, glowing only near the clearings' edges. MetalForest places them
// on the processor the same way to know where a frame changes.
const float fireflyCell = 46.0;
const vec3 fireflyColour = vec3(0.85, 0.95, 0.45);

// The time the firefly of cell `c` shows, of the uniforms' two `times`: a firefly is drawn anew only
// twelve times a second, the cells of the two colours of a checkerboard in turn.
float fireflyTime(vec2 c, vec2 times) { return ((int(c.x) + int(c.y)) & 1) == 0 ? times.x : times.y; }

// The centre, in units, of the firefly of cell `c` whose hash is `h`.
vec2 fireflyCentre(vec2 c, float h, float time) {
    return (c + 0.5 + 0.35 * vec2(sin(time * (0.3 + h) + h * 40.0), cos(time * (0.25 + 0.5 * h) + h * 17.0))) *
           fireflyCell;
}

// How brightly the firefly whose hash is `h` shines at `time`, 0 … 1 (0 for most of each blink).
float fireflyBlink(float h, float time) {
    return smoothstep(0.55, 1.0, sin(time * (0.8 + h) + h * 30.0) * 0.5 + 0.5) * step(0.35, h);
}

// The glow `r` units from a firefly shining `blink`.
float fireflyGlow(float r, float blink) { return blink * (exp(-r * r / 8.0) + 0.45 * exp(-r * r / 140.0)); }

// How much fireflies show at clearance `d` (units): only near a clearing's edge, fully from 5 to 15 units
// outside it, and nothing from 45 units away on either side (the clearance field stops at 55, all over the
// deep wood).
float fireflyReach(float d) {
    float x = d - 10.0;
    return 1.0 - smoothstep(5.0, x > 0.0 ? 35.0 : 55.0, abs(x));
}
