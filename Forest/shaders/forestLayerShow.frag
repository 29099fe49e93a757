#version 450
// A kept layer (fragment texture 0, the drawable's size) copied onto the frame pixel for pixel, opaque: the
// layer's alpha holds how much of the floor its shadows and plants cover, which the frame must not take.
layout(set = 0, binding = 8) uniform sampler2D layer;

layout(location = 0) in vec2 sceneCoord; // declared so the shared vertex stage's output has a reader; unused
layout(location = 0) out vec4 color;

void main() { color = vec4(texelFetch(layer, ivec2(gl_FragCoord.xy), 0).rgb, 1.0); }
