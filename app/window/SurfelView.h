#pragma once

#include "Camera.h"
#include "SurfelBuffers.h"

#include <QElapsedTimer>
#include <QOpenGLBuffer>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QOpenGLWidget>
#include <QTimer>
#include <QVector3D>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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
// has no normal either. Each object is uploaded once into its own buffers
// (several when it is large) and drawn with instanced calls; a frame does no
// work per surfel on the CPU. While the camera moves, large objects are drawn
// from a fixed, evenly spread subset. Once it stops, a scene too large for
// one frame between two events shows that subset at once and builds the full
// picture in slices of bounded time, from the event loop, into a kept
// framebuffer that is shown when it is done: the window answers throughout.
// Left drag orbits (a turntable about z), right or middle drag pans, the wheel
// zooms, Ctrl-click picks a surfel and makes its object the active one;
// arrow keys orbit, Home resets.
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

    // Whether the full picture of the current view is on the screen (not
    // the subset while slices still build it).
    bool pictureComplete() const;
    // Draws the slices that are left at once (screenshots, benchmarks).
    void finishPicture();
    // Visible surfels up to which a still frame is drawn whole in one paint,
    // and the time one slice of a larger one may take; 0 makes each slice one
    // step, a chunk of 4096 surfels or a buffer filled (tests lower them).
    void setSlicing(qint64 directSurfels, int sliceMilliseconds);
    // How long each slice of the last pictures took, in milliseconds; cleared by the call.
    std::vector<double> takeSliceTimes();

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
        bool measured = false;        // bounds and disc radius of the surfels as they are
        bool uploaded = false;        // subset and the first buffers filled
        std::vector<SurfelRange> ranges; // the whole object, one run per buffer
        std::vector<Buffer> parts;    // filled in order, up to one per range
        Buffer subset; // drawn while moving; empty when the object is small
        bool allFilled() const { return parts.size() == ranges.size(); }
    };
    using DrawnMap = std::map<const Object*, Drawn>;
    // What a picture shows: it stays good while none of this changes.
    struct PictureKey
    {
        QMatrix4x4 view, projection;
        QSize size;
        ColourMode colours = ColourMode::PerObject;
        float splat = 1.0f;
        std::uint64_t scene = 0;
        bool operator==(const PictureKey& other) const;
    };
    struct Picture
    {
        std::unique_ptr<QOpenGLFramebufferObject> target;
        PictureKey key;
        bool valid = false;
    };
    // Where the full picture's slices go on: object, its buffer, surfel in it.
    struct Cursor
    {
        DrawnMap::iterator object;
        std::size_t part = 0;
        int offset = 0;
    };
    enum class PointRule { Never, SmallDiscs, Always }; // when an object is drawn as points
    struct DrawSetup
    {
        QMatrix4x4 view;
        float pixelsPerUnit = 1.0f;
    };

    void addObject(Object* object);
    void removeObject(Object* object);
    void refreshAll();
    void sceneChanged();
    void measure(const Object* object, Drawn& drawn) const; // sets drawn.measured
    void upload(const Object* object, Drawn& drawn);
    void fillNextPart(const Object* object, Drawn& drawn);
    void fillBuffer(Buffer& buffer, const void* records, int count);
    void release(Drawn& drawn, bool later = false);
    void destroyRetired(qint64 nanoseconds);
    qint64 uploadVisible(bool everyPart);
    DrawSetup beginDrawing(FrameKind kind);
    void drawScene(FrameKind kind);
    void drawMoving(const DrawSetup& setup, qint64 visibleSurfels);
    bool asPoints(const Drawn& entry, float radius, const DrawSetup& setup, PointRule points) const;
    void drawRange(const Drawn& entry, Buffer& buffer, int first, int count, float radius, bool points);
    void drawOverlay();
    PictureKey pictureKey() const;
    void preparePicture(Picture& picture, const PictureKey& key);
    void startPicture(const PictureKey& key);
    void showPicture(const Picture& picture);
    void drawSlice();
    bool sliceStep(const DrawSetup& setup, qint64 budgetNanoseconds, const QElapsedTimer& clock);
    void frame(const QVector3D& low, const QVector3D& high);
    void startMoving();
    float sceneRadius() const;

    Scene* scene;
    DrawnMap drawn;
    std::uint64_t sceneVersion = 1; // changes with anything the surfels' picture shows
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

    Picture preview;  // the subset: moving frames, and a still one while the full picture grows
    Picture full;     // the full picture, built in slices
    bool fullComplete = false;
    Cursor cursor;
    QTimer sliceTimer; // the next slice, once the events that came in are done
    qint64 directSurfels = movingSurfelBudget;
    int sliceMilliseconds = 25;
    double nanosecondsPerSurfel[2] = {200.0, 100.0}; // as discs, as points: sizes the next chunk
    std::vector<double> sliceTimes;
    std::vector<Buffer> retired; // buffers no longer drawn, destroyed a few at a time
    QTimer retireTimer;
};
