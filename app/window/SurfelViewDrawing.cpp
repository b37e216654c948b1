// The view's OpenGL side: buffers, frames, the full picture built in slices,
// the overlay and the timed frames of the benchmark.
#include "SurfelView.h"

#include "Object.h"
#include "Scene.h"
#include "SurfelShaders.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <QVector4D>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// Corners of the unit square that every disc is cut from.
constexpr float squareCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};

// Per-surfel attributes come straight from the scene's packed records.
constexpr std::size_t recordStride = sizeof(SurfelRecord);
static_assert(recordStride == 12 * sizeof(float));

// A chunk is at least this many surfels, so that the time it takes says
// something about the next.
constexpr int smallestChunk = 4096;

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
        const auto begin = int(std::int64_t(i) * count / wanted);
        const auto end = int(std::int64_t(i + 1) * count / wanted);
        picks[std::size_t(i)] = begin + int(random() % std::uint32_t(std::max(end - begin, 1)));
    }
    std::shuffle(picks.begin(), picks.end(), random);
    return picks;
}

// Points the per-surfel attributes of the bound vertex array at record first.
void pointAttributes(QOpenGLExtraFunctions* gl, QOpenGLBuffer& buffer, int first)
{
    buffer.bind();
    for (GLuint attribute = 1; attribute <= 4; ++attribute)
        gl->glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, GLsizei(recordStride),
                                  reinterpret_cast<const void*>(std::uintptr_t(std::size_t(first) * recordStride
                                                                               + (attribute - 1) * 3 * sizeof(float))));
}

} // namespace

bool SurfelView::PictureKey::operator==(const PictureKey& other) const
{
    return view == other.view && projection == other.projection && size == other.size && colours == other.colours
           && splat == other.splat && scene == other.scene;
}

// Bounds and the subset at once; the whole object too when it is small,
// otherwise its buffers are filled one by one by the slices.
void SurfelView::upload(const Object* object, Drawn& entry)
{
    release(entry, true);
    if (!entry.measured) // an object that just arrived was measured then, for the fit
        measure(object, entry);
    entry.uploaded = true;
    ++sceneVersion; // the bounds, and so the projection, may have changed
    entry.ranges = splitIntoBuffers(std::size_t(entry.count), recordStride);
    if (entry.count == 0)
        return;
    const SurfelRecord* records = object->getSurfelCollection()->data();
    if (entry.count <= movingSurfelBudget) {
        while (!entry.allFilled())
            fillNextPart(object, entry);
        return;
    }
    std::vector<SurfelRecord> subset;
    subset.reserve(movingSurfelBudget);
    for (const int index : spreadSubset(entry.count, movingSurfelBudget))
        subset.push_back(records[index]);
    fillBuffer(entry.subset, subset.data(), int(subset.size()));
}

void SurfelView::fillNextPart(const Object* object, Drawn& entry)
{
    const SurfelRange range = entry.ranges[entry.parts.size()];
    entry.parts.emplace_back();
    fillBuffer(entry.parts.back(), object->getSurfelCollection()->data() + range.first, int(range.count));
}

void SurfelView::fillBuffer(Buffer& buffer, const void* records, int count)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    buffer.count = count;
    buffer.vertexArray = std::make_unique<QOpenGLVertexArrayObject>();
    buffer.vertexArray->create();
    buffer.vertexArray->bind();

    corners.bind();
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    buffer.surfels.create();
    buffer.surfels.setUsagePattern(QOpenGLBuffer::StaticDraw);
    buffer.surfels.bind();
    // A buffer's bytes fit an int: splitIntoBuffers keeps every run below surfelBufferBytes.
    buffer.surfels.allocate(records, int(std::size_t(count) * recordStride));
    pointAttributes(gl, buffer.surfels, 0);
    for (GLuint attribute = 1; attribute <= 4; ++attribute) {
        gl->glEnableVertexAttribArray(attribute);
        gl->glVertexAttribDivisor(attribute, 1);
    }
    buffer.vertexArray->release();
    buffer.surfels.release();
}

// The buffers go at once or, when asked, a few in each turn of the event
// loop: freeing a large object's memory takes longer than an event may wait.
void SurfelView::release(Drawn& entry, bool later)
{
    for (Buffer& buffer : entry.parts)
        retired.push_back(std::move(buffer));
    entry.parts.clear();
    retired.push_back(std::move(entry.subset));
    entry.subset = {};
    entry.uploaded = false;
    if (later)
        retireTimer.start();
    else
        destroyRetired(std::numeric_limits<qint64>::max());
}

// Destroys retired buffers (the context current), at least one, for at most about the given time.
void SurfelView::destroyRetired(qint64 nanoseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!retired.empty()) {
        retired.back().vertexArray.reset();
        retired.back().surfels.destroy();
        retired.pop_back();
        if (clock.nsecsElapsed() >= nanoseconds)
            break;
    }
}

// Uploads what changed among the visible objects (every buffer when asked)
// and returns how many surfels they have.
qint64 SurfelView::uploadVisible(bool everyPart)
{
    qint64 visibleSurfels = 0;
    for (auto& [object, entry] : drawn) {
        if (!entry.visible)
            continue;
        if (!entry.uploaded)
            upload(object, entry);
        while (everyPart && !entry.allFilled())
            fillNextPart(object, entry);
        visibleSurfels += entry.count;
    }
    return visibleSurfels;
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
    for (auto [shaders, vertex, fragment] : {std::tuple{&program, surfelVertexShader, surfelFragmentShader},
                                             std::tuple{&plainProgram, plainPointVertexShader, plainPointFragmentShader}})
        if (!shaders->addShaderFromSourceCode(QOpenGLShader::Vertex, header + vertex)
            || !shaders->addShaderFromSourceCode(QOpenGLShader::Fragment, header + fragment) || !shaders->link()) {
            glError = QStringLiteral("The 3D view's shaders do not build on %1: %2").arg(glDescription, shaders->log());
            Q_EMIT openGLFailed(glError);
            return;
        }
    corners.create();
    corners.bind();
    corners.allocate(squareCorners, sizeof squareCorners);
    corners.release();
    ready = true;
}

// A frame whose surfels fit between two events is drawn at once; otherwise
// the screen shows the spread subset until the slices have built the full
// picture (a moving frame is that subset, so a stop shows no change at first).
void SurfelView::paintGL()
{
    if (!ready) {
        drawScene(FrameKind::Still); // the background alone
        return;
    }
    const qint64 visibleSurfels = uploadVisible(false);
    if (!moving && visibleSurfels <= directSurfels) {
        sliceTimer.stop();
        drawScene(FrameKind::Still);
        drawOverlay();
        return;
    }
    const PictureKey key = pictureKey();
    if (moving) {
        sliceTimer.stop();
        full.valid = false;
        preparePicture(preview, key);
        drawMoving(beginDrawing(FrameKind::Moving), visibleSurfels);
        program.release();
    } else if (!full.valid || !(full.key == key)) {
        startPicture(key);
    }
    showPicture(fullComplete && full.valid ? full : preview);
    drawOverlay();
}

SurfelView::PictureKey SurfelView::pictureKey() const
{
    return {eye.viewMatrix(), eye.projection(size(), sceneRadius()), size() * devicePixelRatio(), colours, splat,
            sceneVersion};
}

// Binds the picture's framebuffer, of the view's size, cleared, for the key.
void SurfelView::preparePicture(Picture& picture, const PictureKey& key)
{
    if (!picture.target || picture.target->size() != key.size)
        picture.target = std::make_unique<QOpenGLFramebufferObject>(
            key.size, QOpenGLFramebufferObject::CombinedDepthStencil); // the depth the widget's own has
    picture.target->bind();
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glViewport(0, 0, key.size.width(), key.size.height());
    gl->glClearColor(0.12f, 0.13f, 0.15f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    picture.key = key;
    picture.valid = true;
}

void SurfelView::startPicture(const PictureKey& key)
{
    if (!preview.valid || !(preview.key == key)) {
        preparePicture(preview, key);
        drawMoving(beginDrawing(FrameKind::Moving), uploadVisible(false));
        program.release();
    }
    preparePicture(full, key);
    fullComplete = false;
    cursor = {drawn.begin(), 0, 0};
    sliceTimer.start();
}

// Copies the picture to the widget's framebuffer, which is bound afterwards.
void SurfelView::showPicture(const Picture& picture)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    const QSize size = picture.key.size;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.target->handle());
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    gl->glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, size.width(), size.height(), GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    gl->glViewport(0, 0, size.width(), size.height());
}

// One slice of the full picture: chunks of surfels (and buffers to fill)
// until the slice's time is spent, each waited for, so that the event loop
// is back within about that time.
void SurfelView::drawSlice()
{
    if (!ready || moving || fullComplete || !full.valid || !(full.key == pictureKey())) {
        update(); // the next paint starts the picture that is wanted now
        return;
    }
    QElapsedTimer clock;
    clock.start();
    makeCurrent();
    full.target->bind();
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glViewport(0, 0, full.key.size.width(), full.key.size.height());
    const DrawSetup setup = beginDrawing(FrameKind::Still);
    const qint64 budget = qint64(sliceMilliseconds) * 1000000;
    bool done = false;
    do // at least one step, however short the slice
        done = sliceStep(setup, budget, clock);
    while (!done && clock.nsecsElapsed() < budget);
    program.release();
    full.target->release();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    doneCurrent();
    sliceTimes.push_back(double(clock.nsecsElapsed()) / 1e6);
    if (done) {
        fullComplete = true;
        update();
    } else {
        sliceTimer.start();
    }
}

// Fills the next buffer or draws the next chunk; true once every surfel is drawn.
bool SurfelView::sliceStep(const DrawSetup& setup, qint64 budget, const QElapsedTimer& clock)
{
    while (cursor.object != drawn.end()
           && (!cursor.object->second.visible || cursor.part >= cursor.object->second.ranges.size())) {
        ++cursor.object;
        cursor.part = 0;
        cursor.offset = 0;
    }
    if (cursor.object == drawn.end())
        return true;
    Drawn& entry = cursor.object->second;
    if (cursor.part >= entry.parts.size()) {
        fillNextPart(cursor.object->first, entry);
        return false;
    }
    Buffer& buffer = entry.parts[cursor.part];
    const float radius = entry.discRadius * splat;
    const bool points = asPoints(entry, radius, setup, PointRule::SmallDiscs);
    double& rate = nanosecondsPerSurfel[points ? 1 : 0];
    const double left = double(budget - clock.nsecsElapsed());
    const int chunk = int(std::clamp(left / rate, double(smallestChunk), double(buffer.count - cursor.offset)));
    const qint64 before = clock.nsecsElapsed();
    drawRange(entry, buffer, cursor.offset, chunk, radius, points);
    context()->functions()->glFinish();
    if (chunk >= smallestChunk) // a short chunk's time is mostly its call
        rate = std::max(1.0, 0.5 * rate + 0.5 * double(clock.nsecsElapsed() - before) / chunk);
    cursor.offset += chunk;
    if (cursor.offset >= buffer.count) {
        ++cursor.part;
        cursor.offset = 0;
    }
    return false;
}

bool SurfelView::pictureComplete() const
{
    qint64 visibleSurfels = 0;
    for (const auto& [object, entry] : drawn)
        if (entry.visible)
            visibleSurfels += entry.count;
    if (visibleSurfels <= directSurfels)
        return !moving;
    return !moving && fullComplete && full.valid && full.key == pictureKey();
}

void SurfelView::finishPicture()
{
    if (!ready)
        return;
    moving = false;
    stillTimer.stop();
    if (!pictureComplete()) { // a paint starts the picture of this view
        makeCurrent();
        paintGL();
        doneCurrent();
    }
    while (!pictureComplete() && full.valid && full.key == pictureKey())
        drawSlice();
    sliceTimer.stop();
    update();
}

void SurfelView::setSlicing(qint64 surfels, int milliseconds)
{
    directSurfels = surfels;
    sliceMilliseconds = std::max(milliseconds, 0);
    sceneChanged();
}

std::vector<double> SurfelView::takeSliceTimes()
{
    return std::exchange(sliceTimes, {});
}

SurfelView::DrawSetup SurfelView::beginDrawing(FrameKind kind)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthMask(GL_TRUE);
    gl->glDisable(GL_BLEND);
    if (!context()->isOpenGLES())
        gl->glEnable(GL_PROGRAM_POINT_SIZE);
    const QMatrix4x4 view = eye.viewMatrix();
    const QMatrix4x4 project = eye.projection(size(), sceneRadius());
    QOpenGLShaderProgram& shaders = kind == FrameKind::PlainPoints ? plainProgram : program;
    shaders.bind();
    shaders.setUniformValue("viewMatrix", view);
    shaders.setUniformValue("projection", project);
    const float viewportHeight = float(height() * devicePixelRatio());
    if (kind != FrameKind::PlainPoints) {
        program.setUniformValue("viewportHeight", viewportHeight);
        program.setUniformValue("colourMode", int(colours));
    }
    // Pixels per world unit at unit depth.
    return {view, project(1, 1) * viewportHeight * 0.5f};
}

void SurfelView::drawScene(FrameKind kind)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    gl->glClearColor(0.12f, 0.13f, 0.15f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!ready)
        return;
    const qint64 visibleSurfels = uploadVisible(kind != FrameKind::Moving);
    const DrawSetup setup = beginDrawing(kind);
    if (kind == FrameKind::Moving) {
        drawMoving(setup, visibleSurfels);
    } else {
        for (auto& [object, entry] : drawn) {
            if (!entry.visible)
                continue;
            const float radius = entry.discRadius * splat;
            const bool points = asPoints(entry, radius, setup,
                                         kind != FrameKind::EveryDisc ? PointRule::SmallDiscs : PointRule::Never);
            for (Buffer& buffer : entry.parts) {
                if (kind != FrameKind::PlainPoints) {
                    drawRange(entry, buffer, 0, buffer.count, radius, points);
                    continue;
                }
                buffer.vertexArray->bind();
                gl->glDisableVertexAttribArray(0);
                gl->glVertexAttribDivisor(1, 0);
                gl->glDrawArrays(GL_POINTS, 0, buffer.count);
                gl->glVertexAttribDivisor(1, 1);
                gl->glEnableVertexAttribArray(0);
                buffer.vertexArray->release();
            }
        }
    }
    (kind == FrameKind::PlainPoints ? plainProgram : program).release();
}

void SurfelView::drawMoving(const DrawSetup& setup, qint64 visibleSurfels)
{
    for (auto& [object, entry] : drawn) {
        if (!entry.visible || entry.count == 0)
            continue;
        const float radius = entry.discRadius * splat;
        if (entry.subset.count == 0) { // small: drawn whole
            const bool points = asPoints(entry, radius, setup, PointRule::SmallDiscs);
            for (Buffer& buffer : entry.parts)
                drawRange(entry, buffer, 0, buffer.count, radius, points);
            continue;
        }
        // This object's share of the moving budget, from the spread subset,
        // with discs grown to cover what the others covered (and a little
        // more: a random pick leaves small holes). Squares of the discs'
        // size: one vertex each and no fragment thrown away.
        const int share = int(std::clamp<qint64>(qint64(movingSurfelBudget) * entry.count / visibleSurfels, 1,
                                                 entry.subset.count));
        drawRange(entry, entry.subset, 0, share, 1.3f * radius * std::sqrt(float(entry.count) / float(share)), true);
    }
}

// Where even the nearest of its discs covers less than a few pixels, an
// object is drawn as points: a quarter of the vertices and no fragments
// thrown away, which is what a software renderer feels.
bool SurfelView::asPoints(const Drawn& entry, float radius, const DrawSetup& setup, PointRule points) const
{
    const QVector3D centre = setup.view.map(0.5f * (entry.boundsMin + entry.boundsMax));
    const float nearest = -centre.z() - 0.5f * (entry.boundsMax - entry.boundsMin).length();
    return points == PointRule::Always
           || (points == PointRule::SmallDiscs && nearest > 0.0f && 2.0f * radius * setup.pixelsPerUnit / nearest < 3.0f);
}

void SurfelView::drawRange(const Drawn& entry, Buffer& buffer, int first, int count, float radius, bool points)
{
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    program.setUniformValue("colour", entry.colour);
    program.setUniformValue("discRadius", radius);
    program.setUniformValue("asPoints", points);
    buffer.vertexArray->bind();
    if (first != 0)
        pointAttributes(gl, buffer.surfels, first);
    if (points) {
        // The square's corners stay out and each surfel is one vertex.
        gl->glDisableVertexAttribArray(0);
        for (GLuint attribute = 1; attribute <= 4; ++attribute)
            gl->glVertexAttribDivisor(attribute, 0);
        gl->glDrawArrays(GL_POINTS, 0, count);
        for (GLuint attribute = 1; attribute <= 4; ++attribute)
            gl->glVertexAttribDivisor(attribute, 1);
        gl->glEnableVertexAttribArray(0);
    } else {
        gl->glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, count);
    }
    if (first != 0)
        pointAttributes(gl, buffer.surfels, 0);
    buffer.vertexArray->release();
}

// The selected object's box, the picked surfel and the axes, drawn over the
// surfels with the widget's painter.
void SurfelView::drawOverlay()
{
    const QMatrix4x4 toScreen = eye.projection(size(), sceneRadius()) * eye.viewMatrix();
    const auto project = [&](const QVector3D& p) -> std::optional<QPointF> {
        const QVector4D clip = toScreen.map(QVector4D(p, 1.0f));
        if (clip.w() <= 0.0f)
            return std::nullopt;
        return QPointF((clip.x() / clip.w() * 0.5 + 0.5) * width(), (0.5 - clip.y() / clip.w() * 0.5) * height());
    };
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const auto active = drawn.find(scene->getActiveObject());
    if (active != drawn.end() && active->second.visible && active->second.count > 0) {
        const QVector3D low = active->second.boundsMin, high = active->second.boundsMax;
        painter.setPen(QPen(QColor(255, 255, 255, 170), 1.0, Qt::DashLine));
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
    std::sort(axes.begin(), axes.end(), [](const Axis& a, const Axis& b) { return a.direction.z() < b.direction.z(); });
    for (const Axis& axis : axes) {
        const QPointF tip = origin + QPointF(axis.direction.x(), -axis.direction.y()) * 30.0;
        painter.setPen(QPen(axis.colour, 2.0));
        painter.drawLine(origin, tip);
        painter.drawText(QRectF(tip.x() - 8, tip.y() - 8, 16, 16), Qt::AlignCenter, QLatin1String(axis.name));
    }
}

std::vector<double> SurfelView::timeFrames(int frames, FrameKind kind)
{
    std::vector<double> times;
    makeCurrent();
    QOpenGLExtraFunctions* gl = context()->extraFunctions();
    drawScene(kind); // uploads what is new, outside the timing
    gl->glFinish();
    QElapsedTimer timer;
    for (int i = 0; i < frames; ++i) {
        eye.orbit(360.0f / float(std::max(frames, 1)), 0.0f); // a new view every frame
        timer.start();
        drawScene(kind);
        gl->glFinish();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    doneCurrent();
    update();
    return times;
}
