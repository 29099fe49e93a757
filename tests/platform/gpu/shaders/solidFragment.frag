#version 450
// The colour in fragment buffer 0.
layout(std430, set = 0, binding = 4) readonly buffer Color { vec4 fill; };
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

void main() { color = fill; }
