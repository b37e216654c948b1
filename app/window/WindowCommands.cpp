#include "WindowCommands.h"

#include "DialogTable.h"
#include "MainWindow.h"
#include "MessageBoxReader.h"
#include "ProgramStatus.h"
#include "Scene.h"
#include "SurfelView.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QMenu>
#include <QPushButton>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// Shows the window and lets it reach the screen before anything is rendered.
bool showAndWait(MainWindow& window)
{
    window.show();
    const QDeadlineTimer deadline(10000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    return window.windowHandle() && window.windowHandle()->isExposed();
}

// Surfels spread evenly over a sphere of radius 100 (a Fibonacci lattice),
// with outward normals. The frame is the host's own rule
// (Vector3D::getTwoOrthogonals): any orthonormal frame draws the same disc.
Object* benchmarkObject(int count)
{
    auto* object = new Object(QStringLiteral("Benchmark"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    std::vector<SurfelRecord> records(std::size_t(std::max(count, 0)));
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double ring = std::sqrt(1.0 - z * z);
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

int runMainWindow()
{
    MainWindow window;
    // A plug-in's dialog is a window of its own; closing the main window ends the program.
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    return QApplication::exec();
}

int runScreenshot(const QString& path)
{
    const QFileInfo target(path);
    if (!target.absoluteDir().exists()) {
        reportError(stderr, QStringLiteral("cannot write %1: the folder %2 does not exist").arg(path, target.absolutePath()));
        return ExitFailure;
    }
    MainWindow window;
    if (!showAndWait(window)) {
        reportError(stderr, QStringLiteral("the window did not appear on the screen"));
        return ExitFailure;
    }
    QAction* genesor = nullptr;
    for (QAction* action : window.pluginMenu()->actions())
        if (action->text() == QLatin1String("Genesor ..."))
            genesor = action;
    if (!genesor) {
        reportError(stderr, QStringLiteral("no plug-in named \"Genesor ...\" was loaded"));
        return ExitFailure;
    }
    genesor->trigger();
    QDialog* dialog = visibleGenesorDialog();
    if (!dialog) {
        reportError(stderr, QStringLiteral("the plug-in opened no Genesor dialog"));
        return ExitFailure;
    }
    MessageBoxReader reader;
    for (const Model model : {Model::Sphere, Model::Edge, Model::Block}) {
        QPushButton* create = dialogCreateButton(*dialog, model);
        if (!create) {
            reportError(stderr, QStringLiteral("the dialog has no button %1").arg(QLatin1String(dialogModel(model).button)));
            return ExitFailure;
        }
        create->click();
    }
    if (!reader.messages.isEmpty()) {
        reportError(stderr, reader.messages.join(QLatin1Char(' ')));
        return ExitFailure;
    }
    dialog->hide();
    QApplication::processEvents();
    window.surfelView()->fitToScene();
    const QImage image = window.grab().toImage();
    if (!window.surfelView()->openGLError().isEmpty()) {
        reportError(stderr, window.surfelView()->openGLError());
        return ExitFailure;
    }
    // The picture replaces the file only once it is complete.
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.commit()) {
        reportError(stderr, QStringLiteral("cannot write %1: %2")
                 .arg(path, file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString()));
        return ExitFailure;
    }
    return ExitSuccess;
}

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
    for (const bool points : {true, false}) {
        view->setSmallDiscsAsPoints(points);
        std::vector<double> times = view->timeFrames(frames);
        if (!view->openGLError().isEmpty()) {
            reportError(stderr, view->openGLError());
            return ExitFailure;
        }
        std::sort(times.begin(), times.end());
        const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        std::printf("  %-28s median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n",
                    points ? "as drawn (small discs points)" : "every surfel a disc", times[times.size() / 2], mean,
                    times.front(), times.back());
    }
    return ExitSuccess;
}
