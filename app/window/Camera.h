#pragma once

#include <QMatrix4x4>
#include <QSize>
#include <QVector3D>

// The six views along the coordinate axes; z is up.
enum class StandardView { Front, Back, Left, Right, Top, Bottom };

// A turntable camera about the scene's up axis (z): yaw turns about z,
// elevation tilts from looking straight down (0) to straight up (-180) and
// never past, so the view cannot turn upside down.
class Camera
{
public:
    // Turns by the given degrees about the up axis and in elevation.
    void orbit(float yawDegrees, float elevationDegrees);
    // Moves the target with the pointer: delta in pixels of a view of the given size.
    void pan(QPointF delta, QSize viewport);
    // Moves closer (positive steps) or away; one step is a wheel notch.
    void zoom(float steps);
    void setStandardView(StandardView view);
    // The view from above at an angle that the window opens with.
    void reset();
    // Looks at the box from the current direction, from as near as shows it whole.
    void fit(const QVector3D& low, const QVector3D& high, QSize viewport);

    QMatrix4x4 rotation() const;
    QMatrix4x4 viewMatrix() const;
    // Depth range from the radius of what is to be seen around the target.
    QMatrix4x4 projection(QSize viewport, float sceneRadius) const;
    QVector3D eyePosition() const;
    QVector3D target() const { return centre; }

    float yaw() const { return yawDegrees; }
    float elevation() const { return pitchDegrees; }

    static constexpr float fieldOfView = 45.0f; // vertical, degrees

private:
    float yawDegrees = -30.0f;
    float pitchDegrees = -60.0f;
    float eyeDistance = 10.0f;
    QVector3D centre;
};
