#pragma once

// The view's GLSL, written for both OpenGL 3.3 core and OpenGL ES 3.0: the
// caller puts the "#version" line in front.

// Surfels as discs (instanced unit squares) or as points; colours per surfel.
extern const char* const surfelVertexShader;
extern const char* const surfelFragmentShader;

// One bare one-pixel point per surfel: the frame benchmark's baseline.
extern const char* const plainPointVertexShader;
extern const char* const plainPointFragmentShader;
