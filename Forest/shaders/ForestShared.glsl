// GLSL side of Forest/ForestLayout.hpp: the same records, field for field (std430).

struct ForestSprite {
    vec4 bounds;     // plants: foot x, foot y, width, height; animals and shadows: centre x, centre y, w, h
    vec4 texCoords;  // u, v, du, dv (du < 0 mirrors); all 0 for a shadow ellipse
    vec4 traits;     // plants: kind flag, tint, sway phase, edge offset; animals and shadows: 3, 1, 0, 0
    vec2 visibility; // plants: from, to; animals: opacity twice; shadows: strength × opacity twice
    float crop;      // plants: the crop's index (its slices at vertex buffer 3)
    float padding;
};

struct ForestUniforms {
    float width;  // points
    float height;
    float time;   // seconds
    float blend;  // the clearings' cross-fade, 0 … 1
    float seedPhase;
    float night;  // 1 at night
    vec2 fireflyTimes; // the time the fireflies of the even cells (x + y even) show, and of the odd ones
};

// Moonlight: colours lose saturation and most of their light, and turn blue.
vec3 moonlit(vec3 colour, float night) {
    float luminance = dot(colour, vec3(0.299, 0.587, 0.114));
    vec3 night_colour = mix(colour, vec3(luminance), 0.5) * vec3(0.30, 0.38, 0.62);
    return mix(colour, night_colour, night);
}
