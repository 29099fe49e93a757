#version 450
// One octagon a firefly (a strip of eight vertices), one instance a cell (vertex buffer 0: the cells that
// can hold a firefly, each with the most its firefly can light the floor), uniforms at vertex buffer 1. A cell
// without a firefly, or whose firefly is dark, collapses to a point. The octagon reaches as far as the glow
// adds a quarter of a level or more (at most 30 units, at full brightness and light).
#include "Forest/shaders/ForestShared.glsl"
#include "Forest/shaders/ForestNoise.glsl"

struct FireflyCell {
    ivec2 cell;
    float light;
    float padding;
};

layout(std430, set = 0, binding = 0) readonly buffer Cells { FireflyCell cells[]; };
layout(std430, set = 0, binding = 1) readonly buffer Uniforms { ForestUniforms uniforms; };

layout(location = 0) flat out vec2 centre; // units
layout(location = 1) flat out float blink;

void main() {
    vec2 c = vec2(cells[gl_InstanceIndex].cell);
    float h = hash(c + groundSeed(uniforms.seedPhase));
    float time = fireflyTime(c, uniforms.fireflyTimes);
    centre = fireflyCentre(c, h, time);
    blink = fireflyBlink(h, time);
    // The glow colour's brightest channel, in levels, for a glow of 1 on the brightest floor it lights. The
    // glow adds a quarter of a level or more only within r² = 140 ln(4 × 1.45 × light) (both terms at their
    // widest). Beyond 10 units the narrow term exp(-r² / 8) is under 2e-5 of the wide one, so there it adds
    // that much only within r² = 140 ln(4 × 0.45 × 1.0001 × light): the reach is the larger of that and the
    // first one cut to 10 units.
    float light = blink * cells[gl_InstanceIndex].light * 0.95 * 255.0;
    float near = sqrt(140.0 * log(max(light * 4.0 * 1.45, 1.0)));
    float wide = sqrt(140.0 * log(max(light * 4.0 * 0.45 * 1.0001, 1.0)));
    float reach = max(wide, min(near, 10.0));
    // The octagon whose sides touch the circle of that reach, its corners in strip order (0, 1, 7, 2, 6, 3,
    // 5, 4 around it), each reach / cos(π/8) out.
    const vec2 corners[8] = vec2[8](vec2(1.0, 0.414213562), vec2(0.414213562, 1.0), vec2(1.0, -0.414213562),
                                    vec2(-0.414213562, 1.0), vec2(0.414213562, -1.0), vec2(-1.0, 0.414213562),
                                    vec2(-0.414213562, -1.0), vec2(-1.0, -0.414213562));
    vec2 unitPoint = centre + corners[gl_VertexIndex] * reach;
    vec2 size = vec2(uniforms.width, uniforms.height);
    vec2 point = unitPoint * (min(size.x, size.y) / 900.0);
    gl_Position = vec4(point.x / size.x * 2.0 - 1.0, 1.0 - point.y / size.y * 2.0, 0.0, 1.0);
    if (!(reach > 0.0))
        gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
}
