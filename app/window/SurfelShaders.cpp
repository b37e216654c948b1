/*
 * Holds the GLSL of two programs, one for lit discs and one for bare points. The disc's vertex
 * shader takes the colour from the mode, the normal and the side that faces the eye, then spreads
 * a square along two axes or sets a point size. If either axis is zero, both are made from the
 * normal; a surfel with a zero normal takes the view's own axes. The fragment shader gets the
 * colour without interpolation and cuts the square to a circle. The radius is bounded in pixels:
 * in a view 800 high it is at most 50.
 */
#include "SurfelShaders.h"

// Attribute 0 is the square's corner (per vertex); 1 to 4 come from the
// scene's packed records (per instance, or per vertex when drawn as points).
// The colour is worked out once per surfel here, so that the fragment shader,
// which a software renderer runs for every pixel, only cuts the disc.
const char* const surfelVertexShader = R"(
layout(location = 0) in vec2 corner;
layout(location = 1) in vec3 position;
layout(location = 2) in vec3 normal;
layout(location = 3) in vec3 axisOne;
layout(location = 4) in vec3 axisTwo;
uniform mat4 viewMatrix;
uniform mat4 projection;
uniform float discRadius;
uniform bool asPoints;
uniform float viewportHeight;
uniform vec3 colour;
uniform int colourMode; // 0 per object, 1 by normal, 2 front and back
out vec2 discCoordinate;
flat out vec3 surfelColour;

// In view space, towards a light above and to the left of the eye, so that
// relief reads and a surface facing the eye is not at full brightness.
const vec3 lightDirection = vec3(-0.337, 0.421, 0.842);
const vec3 frontColour = vec3(0.96, 0.68, 0.22);
const vec3 backColour = vec3(0.22, 0.46, 0.98);
const vec3 noNormalColour = vec3(0.80, 0.80, 0.80);

// Two unit vectors orthogonal to n and to each other, by the host's rule
// (Vector3D::getTwoOrthogonals): cross with the axis of n's smallest component.
void tangentFrame(vec3 n, out vec3 a, out vec3 b)
{
    vec3 m = abs(n);
    vec3 axis = (m.x <= m.y && m.x <= m.z) ? vec3(1.0, 0.0, 0.0) : (m.y <= m.z ? vec3(0.0, 1.0, 0.0) : vec3(0.0, 0.0, 1.0));
    a = normalize(cross(axis, n));
    b = cross(n, a);
}

void main()
{
    vec3 eye = (viewMatrix * vec4(position, 1.0)).xyz;
    float normalLength = length(normal);
    vec3 a = axisOne;
    vec3 b = axisTwo;
    if (normalLength > 0.0) {
        vec3 n = normal / normalLength;
        vec3 viewNormal = mat3(viewMatrix) * n;
        bool front = dot(viewNormal, eye) <= 0.0;
        // The side that is seen is lit, whichever way the normal points.
        float light = 0.3 + 0.7 * max(dot(front ? viewNormal : -viewNormal, lightDirection), 0.0);
        if (colourMode == 1)
            surfelColour = 0.5 + 0.5 * n;
        else if (colourMode == 2)
            surfelColour = (front ? frontColour : backColour) * light;
        else
            surfelColour = colour * light;
        if (dot(a, a) == 0.0 || dot(b, b) == 0.0)
            tangentFrame(n, a, b);
    } else {
        // No normal: a round point facing the eye, in a flat colour.
        surfelColour = colourMode == 0 ? colour : noNormalColour;
        a = vec3(viewMatrix[0][0], viewMatrix[1][0], viewMatrix[2][0]);
        b = vec3(viewMatrix[0][1], viewMatrix[1][1], viewMatrix[2][1]);
    }
    // However sparse the samples or near the eye, a disc's radius on screen
    // stays within a sixteenth of the view's height: a few far-apart points
    // are seen as points, not as discs that cover the view.
    float pixelsPerUnit = 0.5 * projection[1][1] * viewportHeight / max(-eye.z, 1e-6);
    float radius = min(discRadius, max(4.0, viewportHeight / 16.0) / pixelsPerUnit);
    if (asPoints) {
        // A disc of a pixel or two: one point of the disc's projected size.
        gl_Position = projection * vec4(eye, 1.0);
        gl_PointSize = max(1.0, 2.0 * radius * pixelsPerUnit);
        discCoordinate = vec2(0.0);
        return;
    }
    vec3 point = position + radius * (corner.x * a + corner.y * b);
    gl_Position = projection * (viewMatrix * vec4(point, 1.0));
    discCoordinate = corner;
}
)";

// The squared distance from the centre decides: (0.6, 0.6) gives 0.72 and is kept, (1, 1) gives 2
// and is discarded. With asPoints the vertex shader sends (0, 0), so no fragment is discarded and
// the point keeps its full shape.
const char* const surfelFragmentShader = R"(
in vec2 discCoordinate;
flat in vec3 surfelColour;
out vec4 fragmentColour;
void main()
{
    if (dot(discCoordinate, discCoordinate) > 1.0)
        discard;
    fragmentColour = vec4(surfelColour, 1.0);
}
)";

// Reads the position from location 1, as surfelVertexShader does, so the same attribute layout
// serves both. In desktop OpenGL the size written here counts only while GL_PROGRAM_POINT_SIZE is
// enabled.
const char* const plainPointVertexShader = R"(
layout(location = 1) in vec3 position;
uniform mat4 viewMatrix;
uniform mat4 projection;
void main()
{
    gl_Position = projection * (viewMatrix * vec4(position, 1.0));
    gl_PointSize = 1.0;
}
)";

// One fixed grey, with no input from the vertex stage, so the position is the only thing read per
// surfel.
const char* const plainPointFragmentShader = R"(
out vec4 fragmentColour;
void main()
{
    fragmentColour = vec4(0.8, 0.8, 0.8, 1.0);
}
)";
