#pragma once

#include "Camera.h"

#include <QOpenGLBuffer>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVector3D>

#include <map>
#include <memory>
#include <optional>

class Object;
class Scene;

// The OpenGL context the view asks for; set it as the default before the
// application starts so that every context of the window shares it.
QSurfaceFormat surfelViewFormat();

// How surfels are coloured.
enum class ColourMode {
    PerObject, // one colour per object, shaded by a light above and left of the eye
    Normal,    // the unit normal as red, green and blue (0.5 + 0.5 n), unshaded
    FrontBack, // one colour where the normal faces the eye, another where it faces away
};

// A surfel found under the pointer.
struct SurfelPick
{
    const Object* object = nullptr;
    int index = -1;
};

// Draws every surfel of every visible object of the scene as a small disc:
// in the plane of its tangent axes; facing its normal when it has no axes
// (the frame is built in the shader); facing the eye in a flat colour when it
// has no normal either. Each object is uploaded once into its own buffer and
// drawn with one instanced call; a frame does no work per surfel on the CPU.
// While the camera moves, large objects are drawn from a fixed, evenly spread
// subset; everything is drawn once the pointer stops.
// Left drag orbits (a turntable about z), right or middle drag pans, the wheel
// zooms, Ctrl-click picks a surfel; arrow keys orbit, Home resets.
class SurfelView : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit SurfelView(Scene* scene, QWidget* parent = nullptr);
    ~SurfelView() override;

    // Shows or hides one object of the scene.
    void setObjectVisible(const Object* object, bool visible);
    bool isObjectVisible(const Object* object) const;
    // The colour the object is drawn in (per-object mode).
    QColor objectColour(const Object* object) const;
    void setObjectColour(const Object* object, const QColor& colour);
    // Uploads the object's surfels again before the next frame.
    void refreshObject(const Object* object);

    void setColourMode(ColourMode mode);
    ColourMode colourMode() const { return colours; }
    // Scales every disc; 1 is the size the sample spacing suggests.
    void setSplatScale(float scale);
    float splatScale() const { return splat; }

    // Frames the visible objects, or the scene's active object.
    void fitToScene();
    void fitToSelection();
    void setStandardView(StandardView view);
    // The opening view direction, fitted to the scene.
    void resetView();
    const Camera& camera() const { return eye; }
    // Turns the camera as the arrow keys do; the next frame is a moving one.
    void orbitBy(float yawDegrees, float elevationDegrees);

    // The front-most surfel whose disc covers the point of the view, if any.
    std::optional<SurfelPick> surfelAt(QPoint point) const;
    // Marks a surfel (from surfelAt) in the view; an empty pick clears the mark.
    void setPickedSurfel(const SurfelPick& pick);

    // What a timed frame draws.
    enum class FrameKind { Still, Moving, EveryDisc, PlainPoints };
    // Renders frames of that kind into the view's framebuffer, turning the
    // camera a little each time, waits for each to finish and returns the
    // time of each in milliseconds.
    std::vector<double> timeFrames(int frames, FrameKind kind = FrameKind::Still);
    // Surfels a moving frame draws at most, over all visible objects.
    static constexpr int movingSurfelBudget = 300000;

    // What went wrong setting up OpenGL, empty when drawing works.
    QString openGLError() const { return glError; }
    // "OpenGL 4.5 (Core Profile) Mesa ..., llvmpipe ..." once initialised.
    QString openGLDescription() const { return glDescription; }

Q_SIGNALS:
    void openGLFailed(const QString& message);
    // A Ctrl-click found a surfel, or none (an empty pick).
    void surfelPicked(const SurfelPick& pick);
    // The user pressed Del with the view focused.
    void deleteRequested();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Buffer
    {
        std::unique_ptr<QOpenGLVertexArrayObject> vertexArray;
        QOpenGLBuffer surfels{QOpenGLBuffer::VertexBuffer};
        int count = 0;
    };
    struct Drawn
    {
        QVector3D colour;
        QVector3D boundsMin, boundsMax;
        float discRadius = 0.5f;
        int count = 0;
        bool visible = true;
        bool uploaded = false;
        Buffer all;
        Buffer subset; // drawn while moving; empty when the object is small
    };

    void addObject(Object* object);
    void removeObject(Object* object);
    void refreshAll();
    void measure(const Object* object, Drawn& drawn) const;
    void upload(const Object* object, Drawn& drawn);
    void fillBuffer(Buffer& buffer, const void* records, int count);
    void release(Drawn& drawn);
    void drawScene(FrameKind kind);
    enum class PointRule { Never, SmallDiscs, Always }; // when an object is drawn as points
    void drawObject(Drawn& entry, const Buffer& buffer, int count, float radius, const QMatrix4x4& view,
                    float pixelsPerUnit, PointRule points);
    void drawOverlay();
    void frame(const QVector3D& low, const QVector3D& high);
    void startMoving();
    float sceneRadius() const;

    Scene* scene;
    std::map<const Object*, Drawn> drawn;
    int coloursGiven = 0;
    ColourMode colours = ColourMode::PerObject;
    float splat = 1.0f;
    SurfelPick picked;

    QOpenGLShaderProgram program;
    QOpenGLShaderProgram plainProgram; // the bare GL_POINTS baseline of the frame benchmark
    QOpenGLBuffer corners{QOpenGLBuffer::VertexBuffer};
    bool ready = false;
    QString glError;
    QString glDescription;

    Camera eye;
    QPointF lastMouse;
    bool moving = false;
    QTimer stillTimer; // the pointer stopped: draw everything
};
