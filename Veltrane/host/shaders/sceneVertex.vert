#version 450
// One triangle that covers the whole target, from three vertices and no buffers. sceneCoord is (0, 0) at
// the top-left of the target and (1, 1) at its bottom-right.

layout(location = 0) out vec2 sceneCoord;

void main() {
    vec2 position = vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0);
    sceneCoord = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
}
