/*
 * Follows a scene's objects and keeps a colour, bounds, disc radius and visibility for each, which
 * serve to frame the camera and to find the surfel under the pointer. Changes to what is drawn go
 * through sceneChanged, which raises sceneVersion and asks for a repaint; changes of the camera or
 * the pick only ask for the repaint. Input that moves the camera sets a flag, which a timer or the
 * release of the mouse clears. New surfel data only marks entries as out of date. OpenGL resources
 * are given up with the context made current first.
 */
#include "SurfelView.h"

#include "Object.h"
#include "ParallelRuns.h"
#include "Scene.h"
#include "SurfelShaders.h"

#include <QColor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QVector4D>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// How long the pointer rests before the whole scene is drawn again.
constexpr int stillAfterMilliseconds = 200;

// Well separated hues, one after the other, by the golden angle.
QVector3D colourNumber(int index)
{
    // fmod keeps the hue within one turn: indices 0, 1, 2 and 3 give about 0.08, 0.46, 0.84 and,
    // wrapped round, 0.23.
    const QColor colour = QColor::fromHsvF(std::fmod(0.08 + index * 0.381966, 1.0), 0.65, 0.95);
    return {float(colour.redF()), float(colour.greenF()), float(colour.blueF())};
}

QVector3D componentMin(const QVector3D& a, const QVector3D& b)
{
    return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::min(a.z(), b.z())};
}

QVector3D componentMax(const QVector3D& a, const QVector3D& b)
{
    return {std::max(a.x(), b.x()), std::max(a.y(), b.y()), std::max(a.z(), b.z())};
}

} // namespace

QSurfaceFormat surfelViewFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    return format;
}

SurfelView::SurfelView(Scene* scene, QWidget* parent) : QOpenGLWidget(parent), scene(scene)
{
    // QOpenGLWidget makes its context when it is first shown, so the format has to be set before
    // that.
    setFormat(surfelViewFormat());
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 200);
    for (int i = 0; i < scene->getNofObjects(); ++i)
        addObject(scene->getObject(i));
    connect(scene, &Scene::objectAdded, this, &SurfelView::addObject);
    connect(scene, &Scene::objectRemoved, this, &SurfelView::removeObject);
    connect(scene, &Scene::surfelsChanged, this, &SurfelView::refreshAll);
    // The empty qOverload picks the update() without arguments among QWidget's overloads; the
    // object the signal carries is dropped.
    connect(scene, &Scene::activeObjectChanged, this, qOverload<>(&SurfelView::update));
    stillTimer.setSingleShot(true);
    stillTimer.setInterval(stillAfterMilliseconds);
    connect(&stillTimer, &QTimer::timeout, this, [this] {
        moving = false;
        update();
    });
    // A zero interval: the slice runs as soon as the events that are waiting have been handled.
    sliceTimer.setSingleShot(true);
    sliceTimer.setInterval(0);
    connect(&sliceTimer, &QTimer::timeout, this, &SurfelView::drawSlice);
    retireTimer.setSingleShot(true);
    retireTimer.setInterval(0);
    connect(&retireTimer, &QTimer::timeout, this, [this] {
        makeCurrent();
        // The limit is passed in nanoseconds, 1 ms being 1,000,000. While anything is left in
        // retired the timer starts again, so that waiting events get their turn in between.
        destroyRetired(qint64(sliceMilliseconds) * 1000000);
        doneCurrent();
        if (!retired.empty())
            retireTimer.start();
    });
}

SurfelView::~SurfelView()
{
    // Without a context the widget was never initialised, and there is nothing on the GPU to give
    // up.
    if (!context())
        return;
    makeCurrent();
    for (auto& [object, entry] : drawn)
        release(entry);
    // The largest limit there is, since no timer will come back for a remainder.
    destroyRetired(std::numeric_limits<qint64>::max());
    preview.target.reset();
    full.target.reset();
    corners.destroy();
    program.removeAllShaders();
    plainProgram.removeAllShaders();
    doneCurrent();
}

void SurfelView::setObjectVisible(const Object* object, bool visible)
{
    const auto found = drawn.find(object);
    // Setting the state an object already has does not raise sceneVersion.
    if (found == drawn.end() || found->second.visible == visible)
        return;
    found->second.visible = visible;
    sceneChanged();
}

bool SurfelView::isObjectVisible(const Object* object) const
{
    const auto found = drawn.find(object);
    return found != drawn.end() && found->second.visible;
}

// An object that is not in drawn gives an invalid QColor.
QColor SurfelView::objectColour(const Object* object) const
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return {};
    const QVector3D& c = found->second.colour;
    return QColor::fromRgbF(c.x(), c.y(), c.z());
}

void SurfelView::setObjectColour(const Object* object, const QColor& colour)
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return;
    found->second.colour = QVector3D(float(colour.redF()), float(colour.greenF()), float(colour.blueF()));
    sceneChanged();
}

void SurfelView::refreshObject(const Object* object)
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return;
    // Only the flags change here: the old count, bounds and radius stay in use until the object is
    // measured again.
    found->second.uploaded = false;
    found->second.measured = false;
    sceneChanged();
}

void SurfelView::setColourMode(ColourMode mode)
{
    colours = mode;
    sceneChanged();
}

void SurfelView::setSplatScale(float scale)
{
    // Keeps the discs from vanishing or growing without bound: a scale of 0 becomes 0.05, one of
    // 100 becomes 20.
    splat = std::clamp(scale, 0.05f, 20.0f);
    sceneChanged();
}

void SurfelView::addObject(Object* object)
{
    if (drawn.count(object))
        return;
    Drawn& entry = drawn[object];
    // The number counts objects added, not objects present, so a removal does not make the next
    // object repeat a colour still in use.
    entry.colour = colourNumber(coloursGiven++);
    measure(object, entry);
    sceneChanged();
}

void SurfelView::removeObject(Object* object)
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return;
    // The entry's GPU resources must be given up before the erase below destroys the entry that
    // holds them.
    if (context()) {
        makeCurrent();
        release(found->second, true);
        doneCurrent();
    }
    drawn.erase(found);
    // The pick holds the object's address, which must not outlive the object's place in the scene.
    if (picked.object == object)
        picked = {};
    sceneChanged();
}

// Some surfels changed somewhere: every object is measured and uploaded again
// when it is next drawn, once however many changes came in between.
void SurfelView::refreshAll()
{
    for (auto& [object, entry] : drawn)
        entry.uploaded = entry.measured = false;
    sceneChanged();
}

void SurfelView::sceneChanged()
{
    ++sceneVersion;
    update();
}

// Bounds and disc size, once per upload. The disc radius follows the mean
// spacing of the samples, estimated from the surface area the bounding box
// suggests (close for spheres, planes and strips; for a closed box, whose
// samples cover twice that area, it comes out 1/sqrt(2) short), so the radius
// is one spacing: discs on a square grid then close the surface even there.
void SurfelView::measure(const Object* object, Drawn& entry) const
{
    entry.measured = true;
    const SurfelCollection* surfels = object->getSurfelCollection();
    entry.count = surfels->getNofSurfels();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const SurfelRecord* records = surfels->data();
    struct Box
    {
        // Starts inside out, so the first finite position sets both corners, and a run that finds
        // none changes nothing when the boxes are merged.
        QVector3D low{inf, inf, inf}, high{-inf, -inf, -inf};
        std::size_t finite = 0; // positions at infinity or NaN cannot be framed; the GPU drops them
    };
    std::vector<Box> boxes(runCount(std::size_t(entry.count)));
    // boxes has runCount(count) elements, the number of runs forEachRun makes, so run is a valid
    // index. Each run works on a local Box and stores it once, which keeps the threads from
    // writing to neighbouring memory in the loop.
    forEachRun(std::size_t(entry.count), [&](std::size_t run, std::size_t begin, std::size_t end) {
        Box box;
        for (std::size_t i = begin; i < end; ++i) {
            const Vector3D& p = records[i].position;
            if (!p.isFinite())
                continue;
            box.low = componentMin(box.low, QVector3D(p.x, p.y, p.z));
            box.high = componentMax(box.high, QVector3D(p.x, p.y, p.z));
            ++box.finite;
        }
        boxes[run] = box;
    });
    QVector3D low(inf, inf, inf), high(-inf, -inf, -inf);
    std::size_t finite = 0;
    for (const Box& box : boxes) {
        low = componentMin(low, box.low);
        high = componentMax(high, box.high);
        finite += box.finite;
    }
    // Without this the infinite corners would go into the size and the bounds.
    if (finite == 0)
        low = high = QVector3D();
    entry.boundsMin = low;
    entry.boundsMax = high;
    const QVector3D size = high - low;
    const double area = double(size.x()) * size.y() + double(size.y()) * size.z() + double(size.z()) * size.x();
    // A flat sheet of 10 by 10 with 2500 samples has an area of 100, which gives sqrt(100 / 2500)
    // = 0.2.
    double spacing = finite > 1 ? std::sqrt(area / finite) : 0.0;
    // A line has no area, so its length is shared among the gaps: 10 samples over 9 units give 1.
    // The negated test also catches NaN.
    if (!(spacing > 0.0) && finite > 1) // all samples on a line
        spacing = double(std::max({size.x(), size.y(), size.z()})) / (finite - 1);
    // A single sample, or samples all in one place, have no spacing and get 0.5.
    entry.discRadius = spacing > 0.0 && std::isfinite(spacing) ? float(spacing) : 0.5f;
}

// The radius of a ball around the eye's target that holds the bounds of each object, hidden ones
// included. A box of 6 by 8 by 0 has half a diagonal of 5; with its centre 3 away from the target
// it needs 8.
float SurfelView::sceneRadius() const
{
    float radius = 0.0f;
    for (const auto& [object, entry] : drawn)
        if (entry.count > 0)
            radius = std::max(radius, (entry.boundsMax - entry.boundsMin).length() * 0.5f
                                          + (0.5f * (entry.boundsMax + entry.boundsMin) - eye.target()).length());
    return radius;
}

// Frames a box grown by the discs that stick out of it.
void SurfelView::frame(const QVector3D& low, const QVector3D& high)
{
    eye.fit(low, high, size());
    update();
}

void SurfelView::fitToScene()
{
    const float inf = std::numeric_limits<float>::infinity();
    QVector3D low(inf, inf, inf), high(-inf, -inf, -inf);
    for (const auto& [object, entry] : drawn)
        if (entry.visible && entry.count > 0) {
            const float r = entry.discRadius * splat;
            low = componentMin(low, entry.boundsMin - QVector3D(r, r, r));
            high = componentMax(high, entry.boundsMax + QVector3D(r, r, r));
        }
    // The corners are still inside out when no visible object has surfels; the camera then stays
    // where it is.
    if (low.x() > high.x()) { // nothing to frame
        update();
        return;
    }
    frame(low, high);
}

void SurfelView::fitToSelection()
{
    // A null active object is not found in drawn, so the whole scene is framed instead. An active
    // object that is hidden is framed all the same.
    const auto found = drawn.find(scene->getActiveObject());
    if (found == drawn.end() || found->second.count == 0) {
        fitToScene();
        return;
    }
    const float r = found->second.discRadius * splat;
    frame(found->second.boundsMin - QVector3D(r, r, r), found->second.boundsMax + QVector3D(r, r, r));
}

void SurfelView::setStandardView(StandardView view)
{
    eye.setStandardView(view);
    update();
}

void SurfelView::resetView()
{
    eye.reset();
    fitToScene();
}

void SurfelView::orbitBy(float yawDegrees, float elevationDegrees)
{
    eye.orbit(yawDegrees, elevationDegrees);
    startMoving();
    update();
}

// Projects each position to widget pixels on the CPU and takes the nearest surfel whose disc,
// treated as a circle whichever way it is tilted, covers the point. Returns an empty optional when
// none does.
std::optional<SurfelPick> SurfelView::surfelAt(QPoint point) const
{
    const QMatrix4x4 project = eye.projection(size(), sceneRadius());
    const QMatrix4x4 toClip = project * eye.viewMatrix();
    const float* m = toClip.constData(); // column-major
    // Pixels per scene unit at a clip w of 1; the loop divides by the surfel's own w. With
    // project(1, 1) = 2 and a height of 800 this is 800, so a radius of 0.1 at w = 10 covers 8
    // pixels.
    const float pixelsPerUnit = project(1, 1) * float(height()) * 0.5f;
    const float x = float(point.x()), y = float(point.y());
    const float w = float(width()), h = float(height());
    const float largestReach = std::max(4.0f, h / 16.0f); // as the shader bounds a disc
    std::optional<SurfelPick> best;
    float bestDepth = std::numeric_limits<float>::infinity();
    for (const auto& [object, entry] : drawn) {
        if (!entry.visible || entry.count == 0)
            continue;
        const SurfelRecord* records = object->getSurfelCollection()->data();
        // The entry's count can be out of date after refreshAll or refreshObject; the smaller
        // number keeps the loop inside the records.
        const int count = std::min(entry.count, object->getSurfelCollection()->getNofSurfels());
        const float radius = entry.discRadius * splat * pixelsPerUnit;
        // The nearest hit of each run, the first of equal ones: the runs
        // together give what one loop in order would.
        struct Hit
        {
            float depth = std::numeric_limits<float>::infinity();
            int index = -1;
        };
        std::vector<Hit> hits(runCount(std::size_t(count)));
        forEachRun(std::size_t(count), [&](std::size_t run, std::size_t begin, std::size_t end) {
            // Starts from the best depth of the objects before, so a run reports only something
            // nearer. The threads just read bestDepth; it changes after forEachRun has returned.
            Hit hit{bestDepth, -1};
            for (std::size_t i = begin; i < end; ++i) {
                const Vector3D& p = records[i].position;
                // The matrix's bottom row gives the clip w, used here as the depth. Surfels behind
                // the eye or no nearer than the run's hit are dropped before the dearer screen
                // position is worked out. A NaN position gets past this test but fails the
                // distance test below.
                const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
                if (cw <= 0.0f || cw >= hit.depth)
                    continue;
                const float sx = ((m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / cw * 0.5f + 0.5f) * w;
                // Clip y grows upwards and widget y downwards: 1 lands on row 0 and -1 on row h.
                const float sy = (0.5f - (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / cw * 0.5f) * h;
                // At least a few pixels, to hit small ones.
                const float reach = std::clamp(radius / cw, 3.0f, largestReach);
                if ((sx - x) * (sx - x) + (sy - y) * (sy - y) <= reach * reach)
                    hit = {cw, int(i)};
            }
            hits[run] = hit;
        });
        for (const Hit& hit : hits)
            if (hit.index >= 0 && hit.depth < bestDepth) {
                bestDepth = hit.depth;
                best = SurfelPick{object, hit.index};
            }
    }
    return best;
}

void SurfelView::setPickedSurfel(const SurfelPick& pick)
{
    picked = pick;
    update();
}

void SurfelView::startMoving()
{
    moving = true;
    // Starting a QTimer that is running restarts it, so the rest is counted from the last
    // movement.
    stillTimer.start();
}

void SurfelView::mousePressEvent(QMouseEvent* event)
{
    // Set for any button, so that the first move of a drag is measured from the press.
    lastMouse = event->position();
    if (event->button() == Qt::LeftButton && event->modifiers() & Qt::ControlModifier) {
        const std::optional<SurfelPick> pick = surfelAt(event->position().toPoint());
        // The surfel is shown with its own object, which becomes the active one.
        if (pick && pick->object != scene->getActiveObject())
            scene->setActiveObject(scene->getObject(scene->indexOf(pick->object)));
        // A click that hits nothing clears the pick, and the signal goes out in either case.
        setPickedSurfel(pick.value_or(SurfelPick{}));
        Q_EMIT surfelPicked(picked);
    }
}

void SurfelView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF delta = event->position() - lastMouse;
    // Brought up to date even while Ctrl is held, so the view does not jump when Ctrl is let go
    // during a drag.
    lastMouse = event->position();
    if (event->modifiers() & Qt::ControlModifier)
        return; // picking, not moving
    if (event->buttons() & Qt::LeftButton)
        eye.orbit(float(delta.x()) * 0.4f, float(delta.y()) * 0.4f);
    else if (event->buttons() & (Qt::RightButton | Qt::MiddleButton))
        eye.pan(delta, size());
    else
        return;
    startMoving();
    update();
}

void SurfelView::mouseReleaseEvent(QMouseEvent*)
{
    // Ends the movement at once instead of after the timer's wait; a click that moved nothing asks
    // for no repaint.
    stillTimer.stop();
    if (moving) {
        moving = false;
        update();
    }
}

void SurfelView::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch reports 120, which makes one zoom step; finer devices give fractions of
    // a step. There is no release event for a wheel, so the timer ends this movement.
    eye.zoom(float(event->angleDelta().y()) / 120.0f);
    startMoving();
    update();
}

void SurfelView::keyPressEvent(QKeyEvent* event)
{
    constexpr float step = 10.0f; // degrees per press
    switch (event->key()) {
    case Qt::Key_Left: orbitBy(-step, 0.0f); break;
    case Qt::Key_Right: orbitBy(step, 0.0f); break;
    case Qt::Key_Up: orbitBy(0.0f, step); break; // the eye rises towards the top view
    case Qt::Key_Down: orbitBy(0.0f, -step); break;
    case Qt::Key_Home: resetView(); break;
    case Qt::Key_Delete: Q_EMIT deleteRequested(); break;
    // Returns before accept(), so the base class decides whether the key goes on to the parent
    // widget.
    default: QOpenGLWidget::keyPressEvent(event); return;
    }
    event->accept();
}
