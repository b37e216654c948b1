/*
 * Keeps one entry per scene object, keyed by its address, with bounds, a disc radius and GPU
 * buffers, and draws those entries through a turntable camera. Scene signals and setters only
 * change this state and ask for a repaint; buffers are filled inside drawScene, where the context
 * is current, for visible entries not marked as uploaded. Measuring needs no OpenGL, so bounds
 * exist as soon as an object is added and the camera can be fitted before the first frame. Input
 * sets a moving flag that makes large objects draw from a subset until a timer or a button release
 * clears it. Picking repeats the projection on the CPU, so it has to use the same matrices and
 * disc radius as the drawing.
 */
#include "SurfelView.h"

#include "Object.h"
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
#include <random>

namespace {

// Corners of the unit square that every disc is cut from.
constexpr float squareCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};

// Per-surfel attributes come straight from the scene's packed records.
constexpr int recordStride = 12 * sizeof(float);

// How long the pointer rests before the whole scene is drawn again.
constexpr int stillAfterMilliseconds = 200;

// Well separated hues, one after the other, by the golden angle.
QVector3D colourNumber(int index)
{
    // The hue is a fraction of a turn and fmod wraps it: index 0 gives 0.08, 1 gives about 0.46, 2
    // about 0.84, and 3 wraps from 1.23 to 0.23.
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

// Indices of count surfels, a given number of them spread evenly over the
// object and never the first ones: one at random from each of that many
// equal runs of the surfels (files and models keep neighbours near each
// other), then shuffled, so that any first part of the list is as evenly
// spread as the whole. Fixed seed: the same object gives the same subset.
std::vector<int> spreadSubset(int count, int wanted)
{
    std::vector<int> picks(std::size_t(std::max(wanted, 0)));
    std::mt19937 random(20240607u);
    for (int i = 0; i < wanted; ++i) {
        // With count 10 and wanted 4 the runs are [0,2), [2,5), [5,7) and [7,10): they meet
        // without gaps, and their lengths differ by at most one. The product is taken in 64 bits
        // because 300000 times a count in the millions does not fit an int.
        const auto begin = int(std::int64_t(i) * count / wanted);
        const auto end = int(std::int64_t(i + 1) * count / wanted);
        // The lower limit of 1 avoids a remainder by zero when wanted exceeds count and a run is
        // empty. As long as count is at least wanted, the runs are disjoint and no index comes up
        // twice.
        picks[std::size_t(i)] = begin + int(random() % std::uint32_t(std::max(end - begin, 1)));
    }
    std::shuffle(picks.begin(), picks.end(), random);
    return picks;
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
    // The format has to be set before the widget creates its context; later it would have no
    // effect on it.
    setFormat(surfelViewFormat());
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 200);
    // Objects already in the scene are taken in by hand, since the signal connected below reports
    // only later ones.
    for (int i = 0; i < scene->getNofObjects(); ++i)
        addObject(scene->getObject(i));
    connect(scene, &Scene::objectAdded, this, &SurfelView::addObject);
    connect(scene, &Scene::objectRemoved, this, &SurfelView::removeObject);
    connect(scene, &Scene::surfelsChanged, this, &SurfelView::refreshAll);
    // The active object affects only the overlay's box, so a repaint is enough and nothing is
    // uploaded.
    connect(scene, &Scene::activeObjectChanged, this, qOverload<>(&SurfelView::update));
    stillTimer.setSingleShot(true);
    stillTimer.setInterval(stillAfterMilliseconds);
    connect(&stillTimer, &QTimer::timeout, this, [this] {
        moving = false;
        update();
    });
}

SurfelView::~SurfelView()
{
    // Without a context the widget was never initialised, so there are no GPU resources to free.
    // Otherwise the context must be current while they are destroyed, which is why this happens
    // here and is not left to the members' destructors.
    if (!context())
        return;
    makeCurrent();
    for (auto& [object, entry] : drawn)
        release(entry);
    corners.destroy();
    program.removeAllShaders();
    plainProgram.removeAllShaders();
    doneCurrent();
}

void SurfelView::setObjectVisible(const Object* object, bool visible)
{
    const auto found = drawn.find(object);
    if (found == drawn.end() || found->second.visible == visible)
        return;
    found->second.visible = visible;
    update();
}

bool SurfelView::isObjectVisible(const Object* object) const
{
    const auto found = drawn.find(object);
    return found != drawn.end() && found->second.visible;
}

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
    // The colour reaches the shader as a uniform at each draw, so changing it needs no new upload.
    found->second.colour = QVector3D(float(colour.redF()), float(colour.greenF()), float(colour.blueF()));
    update();
}

void SurfelView::refreshObject(const Object* object)
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return;
    // This only marks the entry. The upload waits for the next frame in which the object is
    // visible; until then its bounds and count stay those of the last measurement.
    found->second.uploaded = false;
    update();
}

void SurfelView::setColourMode(ColourMode mode)
{
    colours = mode;
    update();
}

void SurfelView::setSplatScale(float scale)
{
    // The limits keep the discs from vanishing: a scale of 0 becomes 0.05.
    splat = std::clamp(scale, 0.05f, 20.0f);
    update();
}

void SurfelView::addObject(Object* object)
{
    // An object that is already known keeps its entry, with its colour and visibility.
    if (drawn.count(object))
        return;
    Drawn& entry = drawn[object];
    // The counter does not go down when an object is removed, so a newcomer doesn't take the hue
    // of one still shown.
    entry.colour = colourNumber(coloursGiven++);
    // Measured now, without OpenGL, so that fitToScene can frame the object before it has been
    // drawn.
    measure(object, entry);
    update();
}

void SurfelView::removeObject(Object* object)
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return;
    // The buffers must go while the context is current and before the entry that owns them is
    // erased.
    if (context()) {
        makeCurrent();
        release(found->second);
        doneCurrent();
    }
    drawn.erase(found);
    // The pick holds a plain pointer. Left in place, it could match a later object created at the
    // same address.
    if (picked.object == object)
        picked = {};
    update();
}

// Some surfels changed somewhere: every object is measured and uploaded again
// when it is next drawn, once however many changes came in between.
void SurfelView::refreshAll()
{
    for (auto& [object, entry] : drawn)
        entry.uploaded = false;
    update();
}

// Bounds and disc size, once per upload. The disc radius follows the mean
// spacing of the samples, estimated from the surface area the bounding box
// suggests (close for spheres, planes and strips; for a closed box, whose
// samples cover twice that area, it comes out 1/sqrt(2) short), so the radius
// is one spacing: discs on a square grid then close the surface even there.
void SurfelView::measure(const Object* object, Drawn& entry) const
{
    const SurfelCollection* surfels = object->getSurfelCollection();
    entry.count = surfels->getNofSurfels();
    const float inf = std::numeric_limits<float>::infinity();
    QVector3D low(inf, inf, inf), high(-inf, -inf, -inf);
    const SurfelRecord* records = surfels->data();
    int finite = 0; // positions at infinity or NaN cannot be framed; the GPU drops them
    for (int i = 0; i < entry.count; ++i) {
        const Vector3D& p = records[i].position;
        if (!p.isFinite())
            continue;
        low = componentMin(low, QVector3D(p.x, p.y, p.z));
        high = componentMax(high, QVector3D(p.x, p.y, p.z));
        ++finite;
    }
    // With no usable position the box would stay inverted at plus and minus infinity; it collapses
    // to the origin instead.
    if (finite == 0)
        low = high = QVector3D();
    entry.boundsMin = low;
    entry.boundsMax = high;
    const QVector3D size = high - low;
    const double area = double(size.x()) * size.y() + double(size.y()) * size.z() + double(size.z()) * size.x();
    // A flat 10 by 10 patch of 10000 samples has area 100 and gives sqrt(100 / 10000) = 0.1. A
    // sphere of radius 1 has a box area of 12, against a true surface of about 12.57.
    double spacing = finite > 1 ? std::sqrt(area / finite) : 0.0;
    // The area is zero only when at least two extents are zero, so this serves lines along an
    // axis: 11 samples over a length of 10 give 10 / 10 = 1. A slanted line has a box with some
    // area and keeps the first estimate.
    if (!(spacing > 0.0) && finite > 1) // all samples on a line
        spacing = double(std::max({size.x(), size.y(), size.z()})) / (finite - 1);
    // A single surfel, or samples that all coincide, leave the spacing at zero and get the default
    // radius of 0.5.
    entry.discRadius = spacing > 0.0 && std::isfinite(spacing) ? float(spacing) : 0.5f;
}

void SurfelView::upload(const Object* object, Drawn& entry)
{
    // Must run with the context current, as it does from drawScene. Releasing comes first because
    // it also clears the uploaded flag, which is set again below.
    release(entry);
    measure(object, entry);
    // Set even for an empty object, so that it isn't tried again every frame. Such an entry has no
    // vertex array, and drawing must skip it by its count.
    entry.uploaded = true;
    if (entry.count == 0)
        return;
    const SurfelRecord* records = object->getSurfelCollection()->data();
    fillBuffer(entry.all, records, entry.count);
    // Only objects above the budget get a second buffer. An empty subset is what tells drawScene
    // to draw the whole object even while moving.
    if (entry.count > movingSurfelBudget) {
        std::vector<SurfelRecord> subset;
        subset.reserve(movingSurfelBudget);
        for (const int index : spreadSubset(entry.count, movingSurfelBudget))
            subset.push_back(records[index]);
        fillBuffer(entry.subset, subset.data(), int(subset.size()));
    }
}

void SurfelView::fillBuffer(Buffer& buffer, const void* records, int count)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    buffer.count = count;
    buffer.vertexArray = std::make_unique<QOpenGLVertexArrayObject>();
    buffer.vertexArray->create();
    // From here until its release the vertex array records the attribute layout and the buffer
    // behind each attribute, so a draw needs to bind nothing else.
    buffer.vertexArray->bind();

    corners.bind();
    // Attribute 0 is the square's corner. It has no divisor and so advances with each vertex,
    // unlike the surfel attributes below.
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    buffer.surfels.create();
    buffer.surfels.setUsagePattern(QOpenGLBuffer::StaticDraw);
    buffer.surfels.bind();
    buffer.surfels.allocate(records, count * recordStride);
    // Each record is read as four groups of three floats: attribute 1 at byte 0, 2 at 12, 3 at 24
    // and 4 at 36, with 48 bytes from one record to the next. The divisor of 1 makes them advance
    // once per instance, so all four corners see the same surfel.
    for (GLuint attribute = 1; attribute <= 4; ++attribute) {
        gl->glEnableVertexAttribArray(attribute);
        gl->glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, recordStride,
                                  reinterpret_cast<const void*>(std::uintptr_t((attribute - 1) * 3 * sizeof(float))));
        gl->glVertexAttribDivisor(attribute, 1);
    }
    buffer.vertexArray->release();
    buffer.surfels.release();
}

// Needs the context current. Bounds, colour and visibility survive, and with the flag cleared the
// next visible frame uploads the object again.
void SurfelView::release(Drawn& entry)
{
    for (Buffer* buffer : {&entry.all, &entry.subset}) {
        buffer->vertexArray.reset();
        buffer->surfels.destroy();
        buffer->count = 0;
    }
    entry.uploaded = false;
}

void SurfelView::initializeGL()
{
    QOpenGLContext* gl = context();
    const QSurfaceFormat format = gl->format();
    QOpenGLFunctions* functions = gl->functions();
    // Both strings go in with a single arg call, so a percent sign in the driver's text is not
    // taken for a placeholder.
    glDescription = QStringLiteral("OpenGL %1, %2")
                        .arg(QString::fromLatin1(reinterpret_cast<const char*>(functions->glGetString(GL_VERSION))),
                             QString::fromLatin1(reinterpret_cast<const char*>(functions->glGetString(GL_RENDERER))));
    const bool es = gl->isOpenGLES();
    // Pairs compare by major version first, so 3.2 is refused while 4.0 passes despite its smaller
    // minor number. After any early return ready stays false, and painting then only clears the
    // background.
    if ((es && format.majorVersion() < 3) || (!es && std::make_pair(format.majorVersion(), format.minorVersion()) < std::make_pair(3, 3))) {
        glError = QStringLiteral("The 3D view needs OpenGL 3.3 or OpenGL ES 3.0; this system offers %1").arg(glDescription);
        Q_EMIT openGLFailed(glError);
        return;
    }
    // The version line has to come first in the source, so it is put in front here. Fragment
    // shaders in OpenGL ES have no default precision for floats and need the second line.
    const QByteArray header = es ? QByteArrayLiteral("#version 300 es\nprecision highp float;\n")
                                 : QByteArrayLiteral("#version 330 core\n");
    for (auto [shaders, vertex, fragment] : {std::tuple{&program, surfelVertexShader, surfelFragmentShader},
                                             std::tuple{&plainProgram, plainPointVertexShader, plainPointFragmentShader}})
        if (!shaders->addShaderFromSourceCode(QOpenGLShader::Vertex, header + vertex)
            || !shaders->addShaderFromSourceCode(QOpenGLShader::Fragment, header + fragment) || !shaders->link()) {
            glError = QStringLiteral("The 3D view's shaders do not build on %1: %2").arg(glDescription, shaders->log());
            Q_EMIT openGLFailed(glError);
            return;
        }
    // One corner buffer serves every vertex array. It must exist before fillBuffer runs, which
    // holds because drawScene returns before any upload until ready is set.
    corners.create();
    corners.bind();
    corners.allocate(squareCorners, sizeof squareCorners);
    corners.release();
    ready = true;
}

void SurfelView::paintGL()
{
    drawScene(moving ? FrameKind::Moving : FrameKind::Still);
    if (ready)
        drawOverlay();
}

void SurfelView::drawScene(FrameKind kind)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glClearColor(0.12f, 0.13f, 0.15f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!ready)
        return;
    // Set again in every frame, because the overlay's painter shares this context and may leave
    // the depth test off.
    gl->glEnable(GL_DEPTH_TEST);
    // Desktop OpenGL ignores the size a vertex shader writes unless this is enabled; OpenGL ES
    // always honours it.
    if (!context()->isOpenGLES())
        gl->glEnable(GL_PROGRAM_POINT_SIZE);
    const QMatrix4x4 view = eye.viewMatrix();
    const QMatrix4x4 project = eye.projection(size(), sceneRadius());
    QOpenGLShaderProgram& shaders = kind == FrameKind::PlainPoints ? plainProgram : program;
    shaders.bind();
    shaders.setUniformValue("viewMatrix", view);
    shaders.setUniformValue("projection", project);
    // The framebuffer is in device pixels while height() is in logical ones, hence the ratio.
    const float viewportHeight = float(height() * devicePixelRatio());
    if (kind != FrameKind::PlainPoints) {
        program.setUniformValue("viewportHeight", viewportHeight);
        program.setUniformValue("colourMode", int(colours));
    }
    // Pixels per world unit at unit depth.
    const float pixelsPerUnit = project(1, 1) * viewportHeight * 0.5f;

    // All uploads come before the first draw, because they can change the counts and each moving
    // share is a fraction of the total. Visible objects of 900000 and 600000 surfels share the
    // budget as 180000 and 120000; the first then has its discs grown by 1.3 * sqrt(5), about 2.9.
    qint64 visibleSurfels = 0;
    for (auto& [object, entry] : drawn) {
        if (!entry.visible)
            continue;
        if (!entry.uploaded)
            upload(object, entry);
        visibleSurfels += entry.count;
    }
    for (auto& [object, entry] : drawn) {
        // Skipping empty entries also guarantees a vertex array to bind and a total above zero to
        // divide by.
        if (!entry.visible || entry.count == 0)
            continue;
        // Attribute 0 is switched off because its buffer holds only four corners, and attribute 1
        // must advance per vertex or every point would read the first record. The vertex array
        // remembers both changes, so they are undone after the draw.
        if (kind == FrameKind::PlainPoints) {
            entry.all.vertexArray->bind();
            gl->glDisableVertexAttribArray(0);
            gl->glVertexAttribDivisor(1, 0);
            gl->glDrawArrays(GL_POINTS, 0, entry.count);
            gl->glVertexAttribDivisor(1, 1);
            gl->glEnableVertexAttribArray(0);
            entry.all.vertexArray->release();
        } else if (kind == FrameKind::Moving && entry.subset.count > 0) {
            // This object's share of the moving budget, from the spread
            // subset, with discs grown to cover what the others covered
            // (and a little more: a random pick leaves small holes).
            const int share = int(std::clamp<qint64>(qint64(movingSurfelBudget) * entry.count / visibleSurfels, 1,
                                                     entry.subset.count));
            // Squares of the discs' size while moving: one vertex each and
            // no fragment thrown away.
            drawObject(entry, entry.subset, share, 1.3f * entry.discRadius * splat * std::sqrt(float(entry.count) / float(share)),
                       view, pixelsPerUnit, PointRule::Always);
        } else {
            // Also reached by moving frames for objects without a subset. Only EveryDisc rules out
            // the switch to points.
            drawObject(entry, entry.all, entry.count, entry.discRadius * splat, view, pixelsPerUnit,
                       kind != FrameKind::EveryDisc ? PointRule::SmallDiscs : PointRule::Never);
        }
    }
    shaders.release();
}

void SurfelView::drawObject(Drawn& entry, const Buffer& buffer, int count, float radius, const QMatrix4x4& view,
                            float pixelsPerUnit, PointRule points)
{
    // Expects the disc program to be bound already, as drawScene does for every kind of frame that
    // comes here.
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    program.setUniformValue("colour", entry.colour);
    program.setUniformValue("discRadius", radius);
    buffer.vertexArray->bind();
    // Where even the nearest of its discs covers less than a few pixels, an
    // object is drawn as points: a quarter of the vertices and no fragments
    // thrown away, which is what a software renderer feels.
    const QVector3D centre = view.map(0.5f * (entry.boundsMin + entry.boundsMax));
    // The eye looks along negative z, so the negated z is the depth of the box's centre. Taking
    // off half the diagonal gives a depth that no surfel centre in the box can be nearer than.
    const float nearest = -centre.z() - 0.5f * (entry.boundsMax - entry.boundsMin).length();
    // With radius 0.01 and 1000 pixels per unit, a nearest depth of 10 gives discs 2 pixels wide
    // and so points; at depth 5 they are 4 pixels wide and stay discs. A nearest depth of zero or
    // less means the eye is within the box's surrounding sphere, where no such bound exists.
    const bool asPoints = points == PointRule::Always
                          || (points == PointRule::SmallDiscs && nearest > 0.0f && 2.0f * radius * pixelsPerUnit / nearest < 3.0f);
    program.setUniformValue("asPoints", asPoints);
    if (asPoints) {
        // The square's corners stay out and each surfel is one vertex.
        gl->glDisableVertexAttribArray(0);
        for (GLuint attribute = 1; attribute <= 4; ++attribute)
            gl->glVertexAttribDivisor(attribute, 0);
        gl->glDrawArrays(GL_POINTS, 0, count);
        // The vertex array keeps its divisors, so they go back to one step per surfel for the next
        // instanced draw.
        for (GLuint attribute = 1; attribute <= 4; ++attribute)
            gl->glVertexAttribDivisor(attribute, 1);
        gl->glEnableVertexAttribArray(0);
    } else {
        gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    }
    buffer.vertexArray->release();
}

// The selected object's box, the picked surfel and the axes, drawn over the
// surfels with the widget's painter.
void SurfelView::drawOverlay()
{
    const QMatrix4x4 toScreen = eye.projection(size(), sceneRadius()) * eye.viewMatrix();
    const auto project = [&](const QVector3D& p) -> std::optional<QPointF> {
        const QVector4D clip = toScreen.map(QVector4D(p, 1.0f));
        // Points level with or behind the eye have no place on the screen, and dividing by their w
        // would mirror them into view. A box edge with one such end is left out whole.
        if (clip.w() <= 0.0f)
            return std::nullopt;
        // Widget y runs downwards, so y is flipped: (-1, 1) lands on the upper left corner (0, 0),
        // and (0, 0) on the middle. The result is in the logical pixels that the painter uses.
        return QPointF((clip.x() / clip.w() * 0.5 + 0.5) * width(), (0.5 - clip.y() / clip.w() * 0.5) * height());
    };
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const auto active = drawn.find(scene->getActiveObject());
    if (active != drawn.end() && active->second.visible && active->second.count > 0) {
        const QVector3D low = active->second.boundsMin, high = active->second.boundsMax;
        painter.setPen(QPen(QColor(255, 255, 255, 170), 1.0, Qt::DashLine));
        // Bits 0, 1 and 2 of a corner select the high x, y and z. Corner 5 (high x, high z) has
        // only the y bit clear and so draws one edge, to corner 7; over all corners that makes 12
        // edges.
        for (int corner = 0; corner < 8; ++corner)
            for (int axis = 0; axis < 3; ++axis) {
                if (corner & (1 << axis))
                    continue; // each edge once, from its lower end
                const auto at = [&](int c) {
                    return QVector3D(c & 1 ? high.x() : low.x(), c & 2 ? high.y() : low.y(), c & 4 ? high.z() : low.z());
                };
                const auto from = project(at(corner)), to = project(at(corner | (1 << axis)));
                if (from && to)
                    painter.drawLine(*from, *to);
            }
    }

    // The surfels may have changed since the pick was made, so the index is checked against the
    // object's current count before it is used.
    if (picked.object && drawn.count(picked.object) && picked.index < picked.object->getSurfelCollection()->getNofSurfels()) {
        const Vector3D& p = picked.object->getSurfelCollection()->at(picked.index).position;
        if (const auto at = project(QVector3D(p.x, p.y, p.z))) {
            painter.setPen(QPen(Qt::white, 2.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(*at, 7.0, 7.0);
        }
    }

    // The world's axes as they lie in the view, in the lower left corner,
    // the one pointing towards the eye drawn last.
    const QPointF origin(44.0, height() - 44.0);
    const QMatrix4x4 rotation = eye.rotation();
    struct Axis { QVector3D direction; QColor colour; const char* name; };
    std::vector<Axis> axes{{rotation.mapVector({1, 0, 0}), QColor(235, 80, 80), "X"},
                           {rotation.mapVector({0, 1, 0}), QColor(90, 210, 90), "Y"},
                           {rotation.mapVector({0, 0, 1}), QColor(90, 140, 255), "Z"}};
    // In view space a larger z is nearer to the eye, so ascending order draws the nearest axis on
    // top.
    std::sort(axes.begin(), axes.end(), [](const Axis& a, const Axis& b) { return a.direction.z() < b.direction.z(); });
    for (const Axis& axis : axes) {
        const QPointF tip = origin + QPointF(axis.direction.x(), -axis.direction.y()) * 30.0;
        painter.setPen(QPen(axis.colour, 2.0));
        painter.drawLine(origin, tip);
        painter.drawText(QRectF(tip.x() - 8, tip.y() - 8, 16, 16), Qt::AlignCenter, QLatin1String(axis.name));
    }
}

// Needs an initialised view, since the context is used at once. The camera stays where the last
// step leaves it, though the steps add up to one full turn: 120 frames make steps of 3 degrees.
std::vector<double> SurfelView::timeFrames(int frames, FrameKind kind)
{
    std::vector<double> times;
    makeCurrent();
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    drawScene(kind); // uploads what is new, outside the timing
    // Waits until the uploads and the first draw are done, so that their cost does not fall into
    // the first measured frame.
    gl->glFinish();
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        eye.orbit(360.0f / float(std::max(frames, 1)), 0.0f); // a new view every frame
        timer.start();
        drawScene(kind);
        // Draw calls may return before the GPU has done the work; without this wait only the time
        // to submit them would be measured.
        gl->glFinish();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    doneCurrent();
    update();
    return times;
}

// Radius of a sphere around the camera's target that holds every measured box, hidden objects
// included. A box with a diagonal of 3 whose centre lies 4 from the target needs 1.5 + 4 = 5.5.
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
    // With no visible surfels the limits are still plus and minus infinity, and fitting the camera
    // to them would be meaningless.
    if (low.x() > high.x()) { // nothing to frame
        update();
        return;
    }
    frame(low, high);
}

void SurfelView::fitToSelection()
{
    // The active object is framed even while hidden. With none, or an empty one, the whole scene
    // is framed instead.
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
    // The reset comes first, so that the fit works with the opening direction.
    eye.reset();
    fitToScene();
}

void SurfelView::orbitBy(float yawDegrees, float elevationDegrees)
{
    eye.orbit(yawDegrees, elevationDegrees);
    // A key press has no release handler here, so the timer alone brings the full drawing back.
    startMoving();
    update();
}

std::optional<SurfelPick> SurfelView::surfelAt(QPoint point) const
{
    const QMatrix4x4 project = eye.projection(size(), sceneRadius());
    const QMatrix4x4 toClip = project * eye.viewMatrix();
    // Row r of the product is m[r], m[r + 4], m[r + 8] and m[r + 12]; the loop below writes out
    // rows 3, 0 and 1.
    const float* m = toClip.constData(); // column-major
    // No device pixel ratio here, unlike in drawScene, because the pointer's position is in
    // logical pixels too.
    const float pixelsPerUnit = project(1, 1) * float(height()) * 0.5f;
    const float x = float(point.x()), y = float(point.y());
    const float w = float(width()), h = float(height());
    std::optional<SurfelPick> best;
    float bestDepth = std::numeric_limits<float>::infinity();
    for (const auto& [object, entry] : drawn) {
        if (!entry.visible || entry.count == 0)
            continue;
        const SurfelRecord* records = object->getSurfelCollection()->data();
        // The object may have lost surfels since it was last measured; the smaller count keeps the
        // loop inside the records.
        const int count = std::min(entry.count, object->getSurfelCollection()->getNofSurfels());
        const float radius = entry.discRadius * splat * pixelsPerUnit;
        for (int i = 0; i < count; ++i) {
            const Vector3D& p = records[i].position;
            const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
            // Drops surfels behind the eye and those no nearer than the best hit, so of two at
            // equal depth the first found stays. A NaN position gets past this test but fails the
            // distance test below.
            if (cw <= 0.0f || cw >= bestDepth)
                continue;
            const float sx = ((m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / cw * 0.5f + 0.5f) * w;
            const float sy = (0.5f - (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / cw * 0.5f) * h;
            // A radius of 900 pixels at unit depth reaches 4.5 pixels at depth 2; at depth 900 it
            // would be 1, and the minimum of 3 applies. The disc is treated as facing the eye,
            // whatever its real tilt.
            const float reach = std::max(radius / cw, 3.0f); // at least a few pixels, to hit small ones
            if ((sx - x) * (sx - x) + (sy - y) * (sy - y) <= reach * reach) {
                bestDepth = cw;
                best = SurfelPick{object, i};
            }
        }
    }
    return best;
}

void SurfelView::setPickedSurfel(const SurfelPick& pick)
{
    // The signal is not emitted here, only by a Ctrl-click, so a slot connected to surfelPicked
    // can call this without a loop.
    picked = pick;
    update();
}

void SurfelView::startMoving()
{
    moving = true;
    // Starting a running timer restarts it, so the full drawing waits until 200 ms after the last
    // movement.
    stillTimer.start();
}

void SurfelView::mousePressEvent(QMouseEvent* event)
{
    lastMouse = event->position();
    if (event->button() == Qt::LeftButton && event->modifiers() & Qt::ControlModifier) {
        const std::optional<SurfelPick> pick = surfelAt(event->position().toPoint());
        // A miss becomes an empty pick, which clears the mark and is reported like a hit.
        setPickedSurfel(pick.value_or(SurfelPick{}));
        Q_EMIT surfelPicked(picked);
    }
}

void SurfelView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF delta = event->position() - lastMouse;
    // Updated before any early return, so that letting go of Ctrl in the middle of a drag does not
    // make the camera jump.
    lastMouse = event->position();
    if (event->modifiers() & Qt::ControlModifier)
        return; // picking, not moving
    // A drag of 100 pixels turns the view by 40 degrees. The left button wins if others are held
    // as well.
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
    // Letting go ends the moving state at once instead of after the timer, which is stopped so
    // that it doesn't ask for a second repaint.
    stillTimer.stop();
    if (moving) {
        moving = false;
        update();
    }
}

void SurfelView::wheelEvent(QWheelEvent* event)
{
    // An ordinary wheel notch reports 120 and becomes one zoom step; finer devices send less, so
    // 30 gives a quarter step.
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
    // The view deletes nothing itself; its entry goes only when the scene reports the object as
    // removed.
    case Qt::Key_Delete: Q_EMIT deleteRequested(); break;
    // Returns before the accept below, so that the base class decides what happens to keys not
    // used here.
    default: QOpenGLWidget::keyPressEvent(event); return;
    }
    event->accept();
}
