#pragma once

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QVector3D>

#include <map>
#include <memory>

class Object;
class Scene;

// The OpenGL context the view asks for; set it as the default before the
// application starts so that every context of the window shares it.
QSurfaceFormat surfelViewFormat();

// Draws every surfel of every visible object of the scene as a small disc in
// the plane of its tangent axes, shaded by its normal, one colour per object.
// Each object is uploaded once into its own buffer and drawn with one
// instanced call; a frame does no work per surfel on the CPU.
// Left drag orbits, right or middle drag pans, the wheel zooms.
class SurfelView : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit SurfelView(Scene* scene, QWidget* parent = nullptr);
    ~SurfelView() override;

    // Shows or hides one object of the scene.
    void setObjectVisible(const Object* object, bool visible);
    bool isObjectVisible(const Object* object) const;
    // The colour the object is drawn in.
    QColor objectColour(const Object* object) const;

    // Frames the visible objects.
    void fitToScene();

    // Whether objects whose discs cover only a pixel or two are drawn as
    // points (the default) or always as discs.
    void setSmallDiscsAsPoints(bool allowed);

    // Renders frames into the view's framebuffer, waits for each to finish
    // and returns the time of each in milliseconds.
    std::vector<double> timeFrames(int frames);

    // What went wrong setting up OpenGL, empty when drawing works.
    QString openGLError() const { return glError; }
    // "OpenGL 4.5 (Core Profile) Mesa ..., llvmpipe ..." once initialised.
    QString openGLDescription() const { return glDescription; }

Q_SIGNALS:
    void openGLFailed(const QString& message);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Drawn
    {
        QVector3D colour;
        QVector3D boundsMin, boundsMax;
        float discRadius = 0.5f;
        int count = 0;
        bool visible = true;
        bool uploaded = false;
        std::unique_ptr<QOpenGLVertexArrayObject> vertexArray;
        QOpenGLBuffer surfels{QOpenGLBuffer::VertexBuffer};
    };

    void addObject(Object* object);
    void removeObject(Object* object);
    void refreshAll();
    void measure(const Object* object, Drawn& drawn) const;
    void upload(const Object* object, Drawn& drawn);
    void release(Drawn& drawn);
    QMatrix4x4 rotation() const;
    QMatrix4x4 viewMatrix() const;
    QMatrix4x4 projection() const;
    float sceneRadius() const;

    Scene* scene;
    std::map<const Object*, Drawn> drawn;
    int coloursGiven = 0;

    QOpenGLShaderProgram program;
    QOpenGLBuffer corners{QOpenGLBuffer::VertexBuffer};
    bool ready = false;
    bool smallDiscsAsPoints = true;
    QString glError;
    QString glDescription;

    // Camera: orbit angles in degrees around target at distance.
    float yaw = -30.0f;
    float pitch = -60.0f;
    float distance = 10.0f;
    QVector3D target;
    QPointF lastMouse;
};
