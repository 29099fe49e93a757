#version 450
// A scene's kept layer (fragment texture 0) copied onto the target pixel for pixel: the layer is always made
// at the drawable's size, so each fragment reads its own texel, unfiltered (a filtered read costs a device
// that runs on the processor several times as much, over every pixel of every frame).
layout(set = 0, binding = 8) uniform sampler2D layer;

layout(location = 0) in vec2 sceneCoord; // declared so the shared vertex stage's output has a reader; unused
layout(location = 0) out vec4 color;

void main() { color = texelFetch(layer, ivec2(gl_FragCoord.xy), 0); }
