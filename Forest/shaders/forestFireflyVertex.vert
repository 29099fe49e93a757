#version 450
// One octagon a firefly (a strip of eight vertices), one instance a cell (vertex buffer 0: the cells that
// can hold a firefly, each with the most its firefly can light the floor), uniforms at vertex buffer 1. A cell
// without a firefly, or whose firefly is dark, collapses to a point. The octagon reaches as far as the glow
// adds a quarter of a level or more (at most 32 units, at full brightness and light).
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
    centre = fireflyCentre(c, h, uniforms.time);
    blink = fireflyBlink(h, uniforms.time);
    // The octagon's corners in strip order: 0, 1, 7, 2, 6, 3, 5, 4 around it.
    int corner = int[8](0, 1, 7, 2, 6, 3, 5, 4)[gl_VertexIndex];
    // The brightest a glow gets, in levels (both terms at the centre, the glow colour's brightest channel),
    // over the glow's fall-off: exp(-r² / 140) reaches a quarter of a level at r² = 140 ln(4 × brightest).
    float brightest = blink * cells[gl_InstanceIndex].light * 1.45 * 0.95 * 255.0;
    float reach = sqrt(140.0 * log(max(brightest * 4.0, 1.0)));
    // The octagon whose sides touch the circle of that reach: its corners lie reach / cos(π/8) out.
    float angle = (float(corner) + 0.5) * 0.785398163;
    vec2 unitPoint = centre + vec2(cos(angle), sin(angle)) * (reach * 1.082392200);
    vec2 size = vec2(uniforms.width, uniforms.height);
    vec2 point = unitPoint * (min(size.x, size.y) / 900.0);
    gl_Position = vec4(point.x / size.x * 2.0 - 1.0, 1.0 - point.y / size.y * 2.0, 0.0, 1.0);
    if (!(reach > 0.0))
        gl_Position = vec4(2.0, 2.0, 0.0, 1.0);
}
