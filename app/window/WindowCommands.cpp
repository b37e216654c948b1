/*
 * Runs the program's window in three ways: for normal use, to write a screenshot, and to time
 * drawing. Each way builds its own MainWindow and returns the exit code. The screenshot and the
 * benchmark wait until the window is exposed before they render, and report problems on stderr.
 * The screenshot checks its arguments and its output path before building the window, then loads
 * files or creates default models, and finally joins the widgets and the view's framebuffer into
 * one image. The benchmark puts a generated sphere in the scene, times several kinds of frame and
 * then measures how long events wait while a picture is being built.
 */
#include "WindowCommands.h"

#include "DialogTable.h"
#include "MainWindow.h"
#include "MessageBoxReader.h"
#include "PictureFile.h"
#include "ProgramStatus.h"
#include "Scene.h"
#include "SurfelView.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <thread>

namespace {

// Shows the window and lets it reach the screen before anything is rendered.
bool showAndWait(MainWindow& window)
{
    window.show();
    // Ten seconds at most. The native window handle can be null at first, so it is tested again on
    // each round.
    const QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    // Asked once more, because the loop also ends when the time is up.
    return window.windowHandle() && window.windowHandle()->isExposed();
}

// Surfels spread evenly over a sphere of radius 100 (a Fibonacci lattice),
// with outward normals. The frame is the host's own rule
// (Vector3D::getTwoOrthogonals): any orthonormal frame draws the same disc.
Object* benchmarkObject(int count)
{
    auto* object = new Object(QStringLiteral("Benchmark"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    // A negative count gives an empty object: the vector has size 0 and the loop does not run.
    std::vector<SurfelRecord> records(std::size_t(std::max(count, 0)));
    // The golden angle, about 2.4 radians or 137.5 degrees, by which each surfel is turned from
    // the one before.
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // Heights are the middles of equal slices, which cut equal areas from a sphere: 4 surfels
        // get 0.75, 0.25, -0.25 and -0.75. The poles themselves are not reached, so ring stays
        // above 0.
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double ring = std::sqrt(1.0 - z * z);
        // A unit vector, since ring squared and z squared add up to 1; the position is the same
        // vector times 100.
        const Vector3D normal(float(ring * std::cos(golden * i)), float(ring * std::sin(golden * i)), float(z));
        SurfelRecord& record = records[std::size_t(i)];
        record.position = Vector3D(100 * normal.x, 100 * normal.y, 100 * normal.z);
        record.normal = normal;
        normal.getTwoOrthogonals(record.axisOne, record.axisTwo);
    }
    object->getSurfelCollection()->assign(std::move(records));
    return object;
}

} // namespace

int runMainWindow(const QStringList& files)
{
    MainWindow window;
    window.useSettings();
    // A plug-in's dialog is a window of its own; closing the main window ends the program.
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    // Files are opened with the window already shown, before the event loop starts.
    window.openFiles(files);
    return QApplication::exec();
}

namespace {

// The built-in scene: the default sphere, edge and block through the dialog.
bool createDefaultModels(MainWindow& window)
{
    QAction* genesor = nullptr;
    for (QAction* action : window.pluginMenu()->actions())
        if (action->text() == QLatin1String("Genesor ..."))
            genesor = action;
    if (!genesor) {
        reportError(stderr, QStringLiteral("no plug-in named \"Genesor ...\" was loaded"));
        return false;
    }
    genesor->trigger();
    // trigger() runs the connected slots before it returns, so the dialog has to be visible by
    // now; one that blocked in exec() would hold up this function.
    QDialog* dialog = visibleGenesorDialog();
    if (!dialog) {
        reportError(stderr, QStringLiteral("the plug-in opened no Genesor dialog"));
        return false;
    }
    // Declared before the clicks, so that it is there to collect what the plug-in reports during
    // all three of them.
    MessageBoxReader reader;
    for (const Model model : {Model::Sphere, Model::Edge, Model::Block}) {
        QPushButton* create = dialogCreateButton(*dialog, model);
        if (!create) {
            reportError(stderr, QStringLiteral("the dialog has no button %1").arg(QLatin1String(dialogModel(model).button)));
            return false;
        }
        create->click();
    }
    dialog->hide();
    // A message of whatever kind counts as failure, even if the models were created.
    if (!reader.messages.isEmpty()) {
        reportError(stderr, reader.messages.join(QLatin1Char(' ')));
        return false;
    }
    return true;
}

} // namespace

int runScreenshot(const QStringList& arguments)
{
    // A leading dash is refused, so that "--screenshot --colour-mode normal" does not write a
    // picture named "--colour-mode".
    if (arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-'))) {
        reportError(stderr, QStringLiteral("--screenshot needs a picture file, PICTURE.png (see genesor --help)"));
        return ExitUsage;
    }
    const QString path = arguments.first();
    ColourMode mode = ColourMode::PerObject;
    QStringList files;
    // Argument 0 is the picture. What is not --colour-mode or its value is taken as a file to
    // open, and the last --colour-mode given wins.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != QLatin1String("--colour-mode")) {
            files << arguments[i];
            continue;
        }
        // The increment skips the value, so it is not taken for a file. A missing value gives an
        // empty name, which ends in the error below.
        const QString name = i + 1 < arguments.size() ? arguments[++i] : QString();
        if (name == QLatin1String("object"))
            mode = ColourMode::PerObject;
        else if (name == QLatin1String("normal"))
            mode = ColourMode::Normal;
        else if (name == QLatin1String("front-back"))
            mode = ColourMode::FrontBack;
        else {
            reportError(stderr, QStringLiteral("--colour-mode takes object, normal or front-back, not '%1'").arg(name));
            return ExitUsage;
        }
    }
    // Checked before the window is built and files are loaded, so that a bad path fails early.
    if (const QString problem = pictureOutputProblem(path); !problem.isEmpty()) {
        reportError(stderr, problem);
        return ExitFailure;
    }
    MainWindow window;
    window.setColourMode(mode);
    if (!showAndWait(window)) {
        reportError(stderr, QStringLiteral("the window did not appear on the screen"));
        return ExitFailure;
    }
    if (files.isEmpty() && !createDefaultModels(window))
        return ExitFailure;
    for (const QString& file : files) {
        // The reader's message goes to the terminal rather than into a box.
        MessageBoxReader reader;
        // The reader is new for each file, so the messages printed belong to the file that failed.
        if (!window.openFile(file)) {
            reportError(stderr, reader.messages.join(QLatin1Char(' ')));
            return ExitFailure;
        }
    }
    QApplication::processEvents();
    // The camera is set first, so that the full picture is built for the view that will be
    // grabbed.
    window.surfelView()->fitToScene();
    window.surfelView()->finishPicture(); // a large scene's full picture, not the subset
    // The widgets, with the view's own framebuffer over its place: grabbing
    // the window alone would put the view's overlay under its surfels.
    QImage image = window.grab().toImage();
    {
        SurfelView* view = window.surfelView();
        // The inner block ends the painter before the image is written.
        QPainter painter(&image);
        // The rectangle is in logical units. At a pixel ratio of 2, a view of 800 by 600 has a
        // framebuffer of 1600 by 1200, which fills the same 1600 by 1200 pixels of the image.
        painter.drawImage(QRect(view->mapTo(&window, QPoint(0, 0)), view->size()), view->grabFramebuffer());
    }
    // Asked after the grab, which draws the view and so can cause an error of its own.
    if (!window.surfelView()->openGLError().isEmpty()) {
        reportError(stderr, window.surfelView()->openGLError());
        return ExitFailure;
    }
    QString error;
    if (!writePicture(path, image, error)) {
        reportError(stderr, error);
        return ExitFailure;
    }
    return ExitSuccess;
}

namespace {

// "median 3.1 ms, max 9.9 ms" of times in milliseconds.
QString medianAndMax(std::vector<double> times)
{
    if (times.empty())
        return QStringLiteral("none");
    // The vector came by value, so sorting leaves the caller's order alone.
    std::sort(times.begin(), times.end());
    return QStringLiteral("median %1 ms, 99th %2 ms, max %3 ms")
        .arg(times[times.size() / 2], 0, 'f', 1)
        .arg(times[std::min(times.size() - 1, times.size() * 99 / 100)], 0, 'f', 1)
        .arg(times.back(), 0, 'f', 1);
}

// How the window answers while the full picture is built in slices: from
// start until the picture is on the screen, another thread posts an event
// every few milliseconds, as the window system does with input, and the time
// each waits before the window handles it is the latency of a click or a key.
void reportSlicedPicture(SurfelView& view, const char* what, const std::function<void()>& start)
{
    // An unfinished picture and its slice times are cleared away first, so that the figures belong
    // to this run alone.
    view.finishPicture();
    QApplication::processEvents();
    view.takeSliceTimes();
    QElapsedTimer clock;
    clock.start();
    start();
    // start() has to include the first paint, since the time at its return is reported as that of
    // the first frame.
    const double started = double(clock.nsecsElapsed()) / 1e6;
    std::vector<double> latencies;
    std::atomic<bool> probing{true};
    // It lives in the thread that runs this function, so the queued calls run here when events are
    // processed. latencies is touched by this thread alone and needs no lock.
    QObject receiver;
    std::thread prober([&] {
        while (probing) {
            const qint64 posted = clock.nsecsElapsed();
            QMetaObject::invokeMethod(&receiver, [&latencies, &clock, posted] {
                latencies.push_back(double(clock.nsecsElapsed() - posted) / 1e6);
            }, Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    // Gives up after ten minutes, so a picture that does not complete still leads to a report.
    while (!view.pictureComplete() && clock.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Read before join(), which may wait out the prober's 7 ms sleep.
    const double complete = double(clock.nsecsElapsed()) / 1e6;
    probing = false;
    prober.join();
    // Delivers the probes still queued, so that their waits are counted too.
    QApplication::processEvents();
    const std::vector<double> slices = view.takeSliceTimes();
    std::printf("%s:\n"
                "  first frame shown after               %.1f ms\n"
                "  full picture on screen after          %.0f ms, in %zu slices: %s\n"
                "  latency of an event meanwhile         %s (%zu events)\n",
                what, started, complete, slices.size(), qUtf8Printable(medianAndMax(slices)),
                qUtf8Printable(medianAndMax(latencies)), latencies.size());
}

void reportResponsiveness(SurfelView& view, const Object* object)
{
    reportSlicedPicture(view, "The object's surfels change (measured and uploaded again)", [&] {
        view.refreshObject(object);
        // Processed inside the callback, so that this first paint falls within the measured start.
        QApplication::processEvents(); // the paint that uploads what it must at once and shows the subset
    });
    reportSlicedPicture(view, "A drag step, then the drag ends", [&] {
        view.orbitBy(20.0f, 0.0f);
        QApplication::processEvents(); // the moving frame
        // A made-up release of the left button ends the drag; sendEvent() delivers it before
        // returning.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
    });
    QElapsedTimer clock;
    clock.start();
    const auto pick = view.surfelAt(QPoint(view.width() / 2, view.height() / 2));
    std::printf("Ctrl-click pick in the middle: %.1f ms (%s)\n", double(clock.nsecsElapsed()) / 1e6,
                pick ? "a surfel" : "nothing");
}

} // namespace

int runFrameBenchmark(int frames, int surfels)
{
    MainWindow window{QStringList()};
    Scene::getInstance()->addObject(benchmarkObject(surfels), true, true);
    if (!showAndWait(window)) {
        reportError(stderr, QStringLiteral("the window did not appear on the screen"));
        return ExitFailure;
    }
    SurfelView* view = window.surfelView();
    view->fitToScene();
    std::printf("%s\n%d surfels, view %dx%d, %d frames each:\n", qUtf8Printable(view->openGLDescription()), surfels,
                view->width(), view->height(), frames);
    using Kind = SurfelView::FrameKind;
    for (const auto& [kind, name] : {std::pair{Kind::Still, "still (discs under 3 px as points)"},
                                     std::pair{Kind::Moving, "moving (spread subset)"},
                                     std::pair{Kind::EveryDisc, "every surfel an instanced disc"},
                                     std::pair{Kind::PlainPoints, "plain GL_POINTS, 1 px"}}) {
        // The same fitted view serves all four kinds, so their times can be compared.
        std::vector<double> times = view->timeFrames(frames, kind);
        if (!view->openGLError().isEmpty()) {
            reportError(stderr, view->openGLError());
            return ExitFailure;
        }
        // The median and the extremes below read from the sorted list and need at least one time,
        // so frames has to be positive.
        std::sort(times.begin(), times.end());
        const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        std::printf("  %-36s median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n", name, times[times.size() / 2],
                    mean, times.front(), times.back());
    }
    // Object 0 is the benchmark sphere as long as the scene was empty before it was added.
    reportResponsiveness(*view, Scene::getInstance()->getObject(0));
    return ExitSuccess;
}
