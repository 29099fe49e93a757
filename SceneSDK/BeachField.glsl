// GLSL side of SceneSDK/BeachField.hpp: reading a field texture (RG8, the high byte of each 16-bit sample
// in red, the low byte in green) back as distances in points.

// Points from one sample.
float decodedDistance(vec2 rg) { return (rg.r * 255.0 * 256.0 + rg.g * 255.0) / 65535.0 * 1024.0 - 256.0; }

// The field's distance at `uv` (0 … 1 across the display), interpolated between the four nearest samples
// after decoding them: a sampler's own filtering rounds each byte channel on some devices, which would
// turn the coast into steps.
float fieldDistance(sampler2D samples, vec2 uv) {
    ivec2 size = textureSize(samples, 0);
    vec2 position = uv * vec2(size) - 0.5;
    vec2 corner = floor(position);
    vec2 t = position - corner;
    ivec2 at = ivec2(corner), last = size - 1;
    float a = decodedDistance(texelFetch(samples, clamp(at, ivec2(0), last), 0).rg);
    float b = decodedDistance(texelFetch(samples, clamp(at + ivec2(1, 0), ivec2(0), last), 0).rg);
    float c = decodedDistance(texelFetch(samples, clamp(at + ivec2(0, 1), ivec2(0), last), 0).rg);
    float d = decodedDistance(texelFetch(samples, clamp(at + ivec2(1, 1), ivec2(0), last), 0).rg);
    return mix(mix(a, b, t.x), mix(c, d, t.x), t.y);
}
