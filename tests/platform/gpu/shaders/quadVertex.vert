#version 450
// Test quads: per instance a rectangle in clip space (x0, y0, x1, y1; y up) from vertex buffer 0, a
// 4-vertex strip from its top-left. uv is (0, 0) at the top-left corner.
layout(std430, set = 0, binding = 0) readonly buffer Quads { vec4 quads[]; };
layout(location = 0) out vec2 uv;

void main() {
    vec4 quad = quads[gl_InstanceIndex];
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    uv = corner;
    gl_Position = vec4(mix(quad.x, quad.z, corner.x), mix(quad.w, quad.y, corner.y), 0.0, 1.0);
}
