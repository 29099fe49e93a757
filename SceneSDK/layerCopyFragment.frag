#version 450
// A scene's kept layer (fragment texture 0) copied onto the target, pixel for pixel when the sizes agree.
layout(set = 0, binding = 8) uniform sampler2D layer;

layout(location = 0) in vec2 sceneCoord;
layout(location = 0) out vec4 color;

void main() { color = textureLod(layer, sceneCoord, 0.0); }
