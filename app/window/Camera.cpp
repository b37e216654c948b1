/*
 * Turns the user's turning, panning and zooming into the matrices the scene is drawn with. The
 * whole state is a target point, a distance and two angles: the input methods change these alone,
 * and rotation() rebuilds the orientation from the angles at each call, so no rounding error piles
 * up in a stored matrix. pan(), viewMatrix() and eyePosition() all build on rotation() and so
 * agree on the axes.
 */
#include "Camera.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

void Camera::orbit(float yawStep, float elevationStep)
{
    // Wraps yaw into -180 to 180: 170 plus 20 becomes -170.
    yawDegrees = std::remainder(yawDegrees + yawStep, 360.0f);
    pitchDegrees = std::clamp(pitchDegrees + elevationStep, -180.0f, 0.0f);
}

void Camera::pan(QPointF delta, QSize viewport)
{
    // World units per pixel at the target's depth.
    const float perPixel = 2.0f * eyeDistance * std::tan(qDegreesToRadians(fieldOfView) * 0.5f)
                           / float(std::max(viewport.height(), 1));
    const QMatrix4x4 toWorld = rotation().transposed();
    const QVector3D right = toWorld.mapVector(QVector3D(1, 0, 0));
    const QVector3D up = toWorld.mapVector(QVector3D(0, 1, 0));
    // The pointer's y grows downwards, hence the opposite signs. The target moves against the
    // pointer, so the scene follows it.
    centre -= (right * float(delta.x()) - up * float(delta.y())) * perPixel;
}

void Camera::zoom(float steps)
{
    // One step in takes a distance of 10 to 8.5. The floor keeps the eye off the target.
    eyeDistance = std::max(eyeDistance * std::pow(0.85f, steps), 1e-4f);
}

void Camera::setStandardView(StandardView view)
{
    // With yaw 0 and elevation -90 the eye looks along +y from the front.
    switch (view) {
    case StandardView::Front: yawDegrees = 0; pitchDegrees = -90; break;
    case StandardView::Back: yawDegrees = 180; pitchDegrees = -90; break;
    case StandardView::Left: yawDegrees = 90; pitchDegrees = -90; break;
    case StandardView::Right: yawDegrees = -90; pitchDegrees = -90; break;
    case StandardView::Top: yawDegrees = 0; pitchDegrees = 0; break;
    case StandardView::Bottom: yawDegrees = 0; pitchDegrees = -180; break;
    }
}

void Camera::reset()
{
    yawDegrees = -30.0f;
    pitchDegrees = -60.0f;
}

void Camera::fit(const QVector3D& low, const QVector3D& high, QSize viewport)
{
    centre = 0.5f * (low + high);
    // A box that is a single point has no diagonal; the floor still gives a usable distance.
    const float radius = std::max((high - low).length() * 0.5f, 1e-3f);
    // The bounding sphere fits the narrower of the two fields of view.
    const float aspect = float(std::max(viewport.width(), 1)) / float(std::max(viewport.height(), 1));
    const float halfVertical = qDegreesToRadians(fieldOfView) * 0.5f;
    const float halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
    // Sine, not tangent, because the edge rays touch the sphere: radius 1 in a square view gives 1
    // / sin(22.5 degrees) * 1.05, about 2.74.
    eyeDistance = radius / std::sin(std::min(halfVertical, halfHorizontal)) * 1.05f;
}

QMatrix4x4 Camera::rotation() const
{
    QMatrix4x4 matrix;
    // Each rotate() multiplies on the right, so a point is turned by yaw first and tilted
    // afterwards.
    matrix.rotate(pitchDegrees, 1, 0, 0);
    matrix.rotate(yawDegrees, 0, 0, 1);
    return matrix;
}

QMatrix4x4 Camera::viewMatrix() const
{
    QMatrix4x4 matrix;
    matrix.translate(0, 0, -eyeDistance);
    matrix *= rotation();
    matrix.translate(-centre);
    return matrix;
}

QMatrix4x4 Camera::projection(QSize viewport, float sceneRadius) const
{
    QMatrix4x4 matrix;
    const float aspect = float(std::max(viewport.width(), 1)) / float(std::max(viewport.height(), 1));
    const float reach = eyeDistance + 2.0f * sceneRadius;
    // Distance 10 and radius 5 give reach 20, near 0.1 and far 40. The second near term holds far
    // / near to 20000 at most, which saves depth precision.
    matrix.perspective(fieldOfView, aspect, std::max(eyeDistance * 0.01f, reach * 1e-4f), 2.0f * reach);
    return matrix;
}

QVector3D Camera::eyePosition() const
{
    return centre + rotation().transposed().mapVector(QVector3D(0, 0, eyeDistance));
}
