// GLSL side of SceneSDK/SceneMetal.hpp: the same records, field for field (std430, 16-byte rows).

struct BeachSprite {
    vec4 bounds;    // centre x, centre y, width, height (points, y down)
    vec4 texCoords; // u, v, width, height (normalised)
    vec4 pose;      // cos, sin, opacity, material code
    vec4 crossfade; // u, v, weight, 0
};

struct SpriteUniforms {
    vec2 viewport; // points
    float time;    // seconds
    float blend;
    vec4 extra;
};
