#include "SurfelView.h"

#include "Object.h"
#include "Scene.h"

#include <QColor>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float fieldOfView = 45.0f; // vertical, degrees

// Corners of the unit square that every disc is cut from.
constexpr float squareCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};

// Per-surfel attributes come straight from the scene's packed records.
constexpr int recordStride = 12 * sizeof(float);

const char* vertexShader = R"(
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
out vec2 discCoordinate;
out vec3 viewNormal;
void main()
{
    viewNormal = mat3(viewMatrix) * normal;
    if (asPoints) {
        // A disc of a pixel or two: one point of the disc's projected size.
        vec4 eye = viewMatrix * vec4(position, 1.0);
        gl_Position = projection * eye;
        gl_PointSize = max(1.0, discRadius * projection[1][1] * viewportHeight / max(-eye.z, 1e-6));
        discCoordinate = vec2(0.0);
        return;
    }
    vec3 point = position + discRadius * (corner.x * axisOne + corner.y * axisTwo);
    gl_Position = projection * (viewMatrix * vec4(point, 1.0));
    discCoordinate = corner;
}
)";

const char* fragmentShader = R"(
in vec2 discCoordinate;
in vec3 viewNormal;
uniform vec3 colour;
out vec4 fragmentColour;
void main()
{
    if (dot(discCoordinate, discCoordinate) > 1.0)
        discard;
    // A light at the eye; both sides of a surfel are lit alike.
    float length = length(viewNormal);
    float facing = length > 0.0 ? abs(viewNormal.z) / length : 0.5;
    fragmentColour = vec4(colour * (0.25 + 0.75 * facing), 1.0);
}
)";

// Well separated hues, one after the other, by the golden angle.
QVector3D colourNumber(int index)
{
    const QColor colour = QColor::fromHsvF(std::fmod(0.08 + index * 0.381966, 1.0), 0.65, 0.95);
    return {float(colour.redF()), float(colour.greenF()), float(colour.blueF())};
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
    setFormat(surfelViewFormat());
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 200);
    for (int i = 0; i < scene->getNofObjects(); ++i)
        addObject(scene->getObject(i));
    connect(scene, &Scene::objectAdded, this, [this](Object* object) {
        addObject(object);
        fitToScene();
    });
    connect(scene, &Scene::objectRemoved, this, &SurfelView::removeObject);
    connect(scene, &Scene::surfelsChanged, this, &SurfelView::refreshAll);
}

SurfelView::~SurfelView()
{
    if (!context())
        return;
    makeCurrent();
    for (auto& [object, entry] : drawn)
        release(entry);
    corners.destroy();
    program.removeAllShaders();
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

void SurfelView::addObject(Object* object)
{
    if (drawn.count(object))
        return;
    Drawn& entry = drawn[object];
    entry.colour = colourNumber(coloursGiven++);
    measure(object, entry);
    update();
}

void SurfelView::removeObject(Object* object)
{
    const auto found = drawn.find(object);
    if (found == drawn.end())
        return;
    if (context()) {
        makeCurrent();
        release(found->second);
        doneCurrent();
    }
    drawn.erase(found);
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
    for (int i = 0; i < entry.count; ++i) {
        const Vector3D& p = records[i].position;
        low = QVector3D(std::min(low.x(), p.x), std::min(low.y(), p.y), std::min(low.z(), p.z));
        high = QVector3D(std::max(high.x(), p.x), std::max(high.y(), p.y), std::max(high.z(), p.z));
    }
    if (entry.count == 0)
        low = high = QVector3D();
    entry.boundsMin = low;
    entry.boundsMax = high;
    const QVector3D size = high - low;
    const double area = double(size.x()) * size.y() + double(size.y()) * size.z() + double(size.z()) * size.x();
    double spacing = entry.count > 1 ? std::sqrt(area / entry.count) : 0.0;
    if (!(spacing > 0.0) && entry.count > 1) // all samples on a line
        spacing = double(std::max({size.x(), size.y(), size.z()})) / (entry.count - 1);
    entry.discRadius = spacing > 0.0 && std::isfinite(spacing) ? float(spacing) : 0.5f;
}

void SurfelView::upload(const Object* object, Drawn& entry)
{
    release(entry);
    measure(object, entry);
    entry.uploaded = true;
    if (entry.count == 0)
        return;
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    entry.vertexArray = std::make_unique<QOpenGLVertexArrayObject>();
    entry.vertexArray->create();
    entry.vertexArray->bind();

    corners.bind();
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    entry.surfels.create();
    entry.surfels.setUsagePattern(QOpenGLBuffer::StaticDraw);
    entry.surfels.bind();
    entry.surfels.allocate(object->getSurfelCollection()->data(), entry.count * recordStride);
    for (GLuint attribute = 1; attribute <= 4; ++attribute) {
        gl->glEnableVertexAttribArray(attribute);
        gl->glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, recordStride,
                                  reinterpret_cast<const void*>(std::uintptr_t((attribute - 1) * 3 * sizeof(float))));
        gl->glVertexAttribDivisor(attribute, 1);
    }
    entry.vertexArray->release();
    entry.surfels.release();
}

void SurfelView::release(Drawn& entry)
{
    entry.vertexArray.reset();
    entry.surfels.destroy();
    entry.uploaded = false;
}

void SurfelView::initializeGL()
{
    QOpenGLContext* gl = context();
    const QSurfaceFormat format = gl->format();
    QOpenGLFunctions* functions = gl->functions();
    glDescription = QStringLiteral("OpenGL %1, %2")
                        .arg(QString::fromLatin1(reinterpret_cast<const char*>(functions->glGetString(GL_VERSION))),
                             QString::fromLatin1(reinterpret_cast<const char*>(functions->glGetString(GL_RENDERER))));
    const bool es = gl->isOpenGLES();
    if ((es && format.majorVersion() < 3) || (!es && std::make_pair(format.majorVersion(), format.minorVersion()) < std::make_pair(3, 3))) {
        glError = QStringLiteral("The 3D view needs OpenGL 3.3 or OpenGL ES 3.0; this system offers %1").arg(glDescription);
        Q_EMIT openGLFailed(glError);
        return;
    }
    const QByteArray header = es ? QByteArrayLiteral("#version 300 es\nprecision highp float;\n")
                                 : QByteArrayLiteral("#version 330 core\n");
    if (!program.addShaderFromSourceCode(QOpenGLShader::Vertex, header + vertexShader)
        || !program.addShaderFromSourceCode(QOpenGLShader::Fragment, header + fragmentShader) || !program.link()) {
        glError = QStringLiteral("The 3D view's shaders do not build on %1: %2").arg(glDescription, program.log());
        Q_EMIT openGLFailed(glError);
        return;
    }
    corners.create();
    corners.bind();
    corners.allocate(squareCorners, sizeof squareCorners);
    corners.release();
    ready = true;
}

void SurfelView::paintGL()
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glClearColor(0.12f, 0.13f, 0.15f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!ready)
        return;
    gl->glEnable(GL_DEPTH_TEST);
    if (!context()->isOpenGLES())
        gl->glEnable(GL_PROGRAM_POINT_SIZE);
    program.bind();
    const QMatrix4x4 view = viewMatrix();
    const QMatrix4x4 project = projection();
    program.setUniformValue("viewMatrix", view);
    program.setUniformValue("projection", project);
    const float viewportHeight = float(height() * devicePixelRatio());
    program.setUniformValue("viewportHeight", viewportHeight);
    // Pixels per world unit at unit depth.
    const float pixelsPerUnit = project(1, 1) * viewportHeight * 0.5f;
    for (auto& [object, entry] : drawn) {
        if (!entry.visible)
            continue;
        if (!entry.uploaded)
            upload(object, entry);
        if (entry.count == 0)
            continue;
        program.setUniformValue("colour", entry.colour);
        program.setUniformValue("discRadius", entry.discRadius);
        entry.vertexArray->bind();
        // Where even the nearest of its discs covers less than a few pixels,
        // an object is drawn as points: a quarter of the vertices and no
        // fragments thrown away, which is what a software renderer feels.
        const QVector3D centre = view.map(0.5f * (entry.boundsMin + entry.boundsMax));
        const float nearest = -centre.z() - 0.5f * (entry.boundsMax - entry.boundsMin).length();
        const bool asPoints = smallDiscsAsPoints && nearest > 0.0f && 2.0f * entry.discRadius * pixelsPerUnit / nearest < 3.0f;
        program.setUniformValue("asPoints", asPoints);
        if (asPoints) {
            // The square's corners stay out and each surfel is one vertex.
            gl->glDisableVertexAttribArray(0);
            for (GLuint attribute = 1; attribute <= 4; ++attribute)
                gl->glVertexAttribDivisor(attribute, 0);
            gl->glDrawArrays(GL_POINTS, 0, entry.count);
            for (GLuint attribute = 1; attribute <= 4; ++attribute)
                gl->glVertexAttribDivisor(attribute, 1);
            gl->glEnableVertexAttribArray(0);
        } else {
            gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, entry.count);
        }
        entry.vertexArray->release();
    }
    program.release();
}

void SurfelView::setSmallDiscsAsPoints(bool allowed)
{
    smallDiscsAsPoints = allowed;
    update();
}

std::vector<double> SurfelView::timeFrames(int frames)
{
    std::vector<double> times;
    makeCurrent();
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    paintGL(); // uploads what is new, outside the timing
    gl->glFinish();
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        yaw += 360.0f / float(std::max(frames, 1)); // a new view every frame
        timer.start();
        paintGL();
        gl->glFinish();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    doneCurrent();
    update();
    return times;
}

QMatrix4x4 SurfelView::rotation() const
{
    QMatrix4x4 matrix;
    matrix.rotate(pitch, 1, 0, 0);
    matrix.rotate(yaw, 0, 0, 1);
    return matrix;
}

QMatrix4x4 SurfelView::viewMatrix() const
{
    QMatrix4x4 matrix;
    matrix.translate(0, 0, -distance);
    matrix *= rotation();
    matrix.translate(-target);
    return matrix;
}

QMatrix4x4 SurfelView::projection() const
{
    QMatrix4x4 matrix;
    const float aspect = float(std::max(width(), 1)) / float(std::max(height(), 1));
    const float reach = distance + 2.0f * sceneRadius();
    matrix.perspective(fieldOfView, aspect, std::max(distance * 0.01f, reach * 1e-4f), 2.0f * reach);
    return matrix;
}

float SurfelView::sceneRadius() const
{
    float radius = 0.0f;
    for (const auto& [object, entry] : drawn)
        if (entry.count > 0)
            radius = std::max(radius, (entry.boundsMax - entry.boundsMin).length() * 0.5f
                                          + (0.5f * (entry.boundsMax + entry.boundsMin) - target).length());
    return radius;
}

void SurfelView::fitToScene()
{
    const float inf = std::numeric_limits<float>::infinity();
    QVector3D low(inf, inf, inf), high(-inf, -inf, -inf);
    for (const auto& [object, entry] : drawn)
        if (entry.visible && entry.count > 0) {
            low = QVector3D(std::min(low.x(), entry.boundsMin.x()), std::min(low.y(), entry.boundsMin.y()),
                            std::min(low.z(), entry.boundsMin.z()));
            high = QVector3D(std::max(high.x(), entry.boundsMax.x()), std::max(high.y(), entry.boundsMax.y()),
                             std::max(high.z(), entry.boundsMax.z()));
        }
    if (low.x() > high.x()) { // nothing to frame
        update();
        return;
    }
    target = 0.5f * (low + high);
    const float radius = std::max((high - low).length() * 0.5f, 1.0f);
    // The bounding sphere fits the narrower of the two fields of view.
    const float aspect = float(std::max(width(), 1)) / float(std::max(height(), 1));
    const float halfVertical = qDegreesToRadians(fieldOfView) * 0.5f;
    const float halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
    distance = radius / std::sin(std::min(halfVertical, halfHorizontal)) * 1.05f;
    update();
}

void SurfelView::mousePressEvent(QMouseEvent* event)
{
    lastMouse = event->position();
}

void SurfelView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF delta = event->position() - lastMouse;
    lastMouse = event->position();
    if (event->buttons() & Qt::LeftButton) {
        yaw += float(delta.x()) * 0.4f;
        pitch = std::clamp(pitch + float(delta.y()) * 0.4f, -180.0f, 180.0f);
    } else if (event->buttons() & (Qt::RightButton | Qt::MiddleButton)) {
        // Move the target with the pointer: world units per pixel at the target's depth.
        const float perPixel = 2.0f * distance * std::tan(qDegreesToRadians(fieldOfView) * 0.5f) / float(std::max(height(), 1));
        const QMatrix4x4 toWorld = rotation().transposed();
        const QVector3D right = toWorld.mapVector(QVector3D(1, 0, 0));
        const QVector3D up = toWorld.mapVector(QVector3D(0, 1, 0));
        target -= (right * float(delta.x()) - up * float(delta.y())) * perPixel;
    } else {
        return;
    }
    update();
}

void SurfelView::wheelEvent(QWheelEvent* event)
{
    distance *= std::pow(0.85f, float(event->angleDelta().y()) / 120.0f);
    distance = std::max(distance, 1e-4f);
    update();
}
