#version 450
// Fragment texture 0 at the quad's uv.
layout(set = 0, binding = 8) uniform sampler2D picture;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

void main() { color = texture(picture, uv); }
