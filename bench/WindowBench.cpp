// Long work in the real window (xcb under Xvfb, Mesa's software OpenGL), as
// a user meets it: the plug-in loaded from its library, Create pressed in its
// dialog, a file opened.
//
// CreateSphere/L/N: from the press of Create to the end of the work, with N
// spheres of that size in the scene already; the same sphere by `genesor
// create` (CommandLine/L), and both in turn (WindowAgainstCommandLine/L).
// Counters: the longest stretch without a progress report (the dialog's
// clock and Cancel stand still that long) and the first frame afterwards.
// CancelSphere/phase (level 11), CancelOpen/phase (its 1.2 GB file): Cancel
// clicked at a report of a phase; the figure is the time from that click,
// where the window sees it, to the work's return, and the scene must stay empty.
// Run: xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/window_bench
// (--timeline L prints every report of one level-L Create instead).

#include "CurrentWork.h"
#include "DialogTable.h"
#include "MainWindow.h"
#include "MessageBoxReader.h"
#include "Scene.h"
#include "WorkProgress.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

MainWindow& window()
{
    static MainWindow* instance = [] {
        auto* made = new MainWindow(QStringList{QStringLiteral(GENESOR_PLUGIN_FILE)});
        made->show();
        if (!QTest::qWaitForWindowExposed(made))
            std::fprintf(stderr, "window_bench: the window did not appear\n");
        return made;
    }();
    return *instance;
}

QDialog& dialog()
{
    static QDialog* instance = [] {
        for (QAction* action : window().pluginMenu()->actions())
            if (action->text() == QLatin1String("Genesor ..."))
                action->trigger();
        return visibleGenesorDialog();
    }();
    return *instance;
}

void setLevels(int levels)
{
    dialogSpinBox(dialog(), *findDialogOption(dialogModel(Model::Sphere), QStringLiteral("levels")))->setValue(levels);
}

// Runs work in the window and watches its reports: when they came, and
// (when asked) clicks Cancel at the first report of a phase.
struct Watch
{
    Clock::time_point started, ended, lastReport, cancelledAt;
    double longestStall = 0;
    bool cancelled = false;
    std::optional<WorkPhase> cancelIn;
    bool cancelWhenCounted = true; // at a report with a total (the sweep, not the estimator's set-up)
    int cancelAtReport = 1;        // the how-manieth report of that phase
    int phaseReports = 0;
    bool timeline = false;

    void run(const std::function<void()>& work)
    {
        WorkProgress* progress = window().workProgress();
        const auto seen = QObject::connect(progress, &WorkProgress::reported, [this, progress](const WorkStatus& status) {
            const Clock::time_point now = Clock::now();
            longestStall = std::max(longestStall, seconds(now - lastReport));
            lastReport = now;
            if (timeline)
                std::printf("%8.3f s  phase %d  %llu of %llu  %s\n", seconds(now - started), int(status.phase),
                            static_cast<unsigned long long>(status.done), static_cast<unsigned long long>(status.total),
                            qUtf8Printable(progress->progressDialog()->labelText().replace(QLatin1Char('\n'), QLatin1String(" / "))));
            if (cancelIn && status.phase == *cancelIn && !cancelled && (status.total > 0) == cancelWhenCounted
                && ++phaseReports == cancelAtReport) {
                cancelled = true;
                cancelledAt = now;
                progress->progressDialog()->findChild<QPushButton*>()->click();
            }
        });
        MessageBoxReader reader; // a refusal (too little memory just now) must not wait for a click
        started = lastReport = Clock::now();
        work();
        refusal = reader.messages.join(QLatin1Char(' '));
        ended = Clock::now();
        longestStall = std::max(longestStall, seconds(ended - lastReport));
        QObject::disconnect(seen);
        // The view draws what arrived once the work is over.
        QCoreApplication::processEvents();
        drawn = Clock::now();
    }
    Clock::time_point drawn;
    QString refusal;
};

void pressCreate()
{
    QTest::mouseClick(dialogCreateButton(dialog(), Model::Sphere), Qt::LeftButton);
}

void CreateSphere(benchmark::State& state)
{
    setLevels(int(state.range(0)));
    Scene* scene = Scene::getInstance();
    // Beside another object of the same size, already drawn.
    const int beside = int(state.range(1));
    for (int i = 0; i < beside; ++i) {
        pressCreate();
        QCoreApplication::processEvents();
    }
    double stall = 0;
    double firstFrame = 0;
    for (auto _ : state) {
        Watch watch;
        watch.run(pressCreate);
        if (!watch.refusal.isEmpty()) {
            state.SkipWithError(qPrintable(watch.refusal));
            break;
        }
        state.SetIterationTime(seconds(watch.ended - watch.started));
        stall = std::max(stall, watch.longestStall);
        firstFrame = std::max(firstFrame, seconds(watch.drawn - watch.ended));
        if (scene->getNofObjects() != 1 + beside) {
            state.SkipWithError("the sphere did not arrive");
            break;
        }
        Scene::getInstance()->deleteObject(scene->getObject(beside));
    }
    scene->clear();
    state.counters["longest_stall_s"] = stall;
    state.counters["first_frame_s"] = firstFrame;
}
BENCHMARK(CreateSphere)->ArgNames({"levels", "beside"})->Args({10, 0})->Args({11, 0})->Args({11, 1})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void CommandLine(benchmark::State& state)
{
    QTemporaryDir folder;
    const QStringList arguments{QStringLiteral("create"), QStringLiteral("sphere"), QStringLiteral("--levels"),
                                QString::number(state.range(0)), QStringLiteral("-o"), folder.filePath(QStringLiteral("s.ply"))};
    for (auto _ : state) {
        QProcess program;
        const Clock::time_point started = Clock::now();
        program.start(QStringLiteral(GENESOR_PROGRAM), arguments);
        program.waitForFinished(-1);
        state.SetIterationTime(seconds(Clock::now() - started));
        if (program.exitCode() != 0) {
            state.SkipWithError("genesor create failed");
            break;
        }
    }
}
BENCHMARK(CommandLine)->Arg(10)->Arg(11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The two in turn, so that the machine's load falls on both alike: the
// figure is the window's time, the counter the ratio of the sums.
void WindowAgainstCommandLine(benchmark::State& state)
{
    const int levels = int(state.range(0));
    setLevels(levels);
    QTemporaryDir folder;
    const QStringList arguments{QStringLiteral("create"), QStringLiteral("sphere"), QStringLiteral("--levels"),
                                QString::number(levels), QStringLiteral("-o"), folder.filePath(QStringLiteral("s.ply"))};
    double window = 0, commandLine = 0;
    for (auto _ : state) {
        QProcess program;
        const Clock::time_point started = Clock::now();
        program.start(QStringLiteral(GENESOR_PROGRAM), arguments);
        program.waitForFinished(-1);
        commandLine += seconds(Clock::now() - started);
        Watch watch;
        watch.run(pressCreate);
        if (!watch.refusal.isEmpty() || program.exitCode() != 0 || Scene::getInstance()->getNofObjects() != 1) {
            state.SkipWithError("a sphere was not made");
            break;
        }
        window += seconds(watch.ended - watch.started);
        state.SetIterationTime(seconds(watch.ended - watch.started));
        Scene::getInstance()->clear();
    }
    state.counters["command_line_s"] = commandLine / double(state.iterations());
    state.counters["window_to_command_line"] = commandLine > 0 ? window / commandLine : 0;
}
BENCHMARK(WindowAgainstCommandLine)->Arg(10)->Arg(11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void cancelIn(benchmark::State& state, WorkPhase phase, bool counted, int report, const std::function<void()>& work)
{
    Scene* scene = Scene::getInstance();
    for (auto _ : state) {
        Watch watch;
        watch.cancelIn = phase;
        watch.cancelWhenCounted = counted;
        watch.cancelAtReport = report;
        watch.run(work);
        if (!watch.refusal.isEmpty()) {
            state.SkipWithError(qPrintable(watch.refusal));
            break;
        }
        if (!watch.cancelled) {
            state.SkipWithError("the phase was never reported");
            break;
        }
        state.SetIterationTime(seconds(watch.ended - watch.cancelledAt));
        state.counters["longest_stall_s"] = watch.longestStall;
        if (scene->getNofObjects() != 0) {
            state.SkipWithError("a cancelled sphere entered the scene");
            scene->clear();
            break;
        }
    }
}

// Create's phases: the estimator's set-up, its sweep, the surfels, the two
// looks of adding to the scene (before it joins, after the window took it
// in), and the object's creation right after the plug-in's subdivision.
void CancelSphere(benchmark::State& state)
{
    setLevels(11);
    const struct
    {
        WorkPhase phase;
        bool counted;
        int report;
    } points[] = {{WorkPhase::Normals, false, 2}, {WorkPhase::Normals, true, 2}, {WorkPhase::Surfels, true, 2},
                  {WorkPhase::Adding, false, 1}, {WorkPhase::Adding, false, 2},
                  {WorkPhase::Busy, false, 2}}; // the first host call after the plug-in's subdivision
    const auto& point = points[state.range(0)];
    cancelIn(state, point.phase, point.counted, point.report, pressCreate);
}
BENCHMARK(CancelSphere)->ArgName("phase")->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Open's phases, on a level-11 sphere's file: reading, and adding to the scene after its observers.
void CancelOpen(benchmark::State& state)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sphere11.ply"));
    if (!QFileInfo::exists(path)) {
        QProcess program;
        program.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("create"), QStringLiteral("sphere"), QStringLiteral("--levels"),
                                                     QStringLiteral("11"), QStringLiteral("-o"), path});
        program.waitForFinished(-1);
    }
    const bool reading = state.range(0) == 0;
    cancelIn(state, reading ? WorkPhase::Reading : WorkPhase::Adding, reading, reading ? 3 : 2,
             [&] { window().openFile(path); });
}
BENCHMARK(CancelOpen)->ArgName("phase")->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    QApplication application(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--timeline") {
        setLevels(std::atoi(argv[2]));
        Watch watch;
        watch.timeline = true;
        watch.run(pressCreate);
        std::printf("ended at %.3f s, longest stall %.3f s, drawn %.3f s later\n", seconds(watch.ended - watch.started),
                    watch.longestStall, seconds(watch.drawn - watch.ended));
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--timeline-open") {
        Watch watch;
        watch.timeline = true;
        watch.run([&] { window().openFile(QString::fromLocal8Bit(argv[2])); });
        std::printf("ended at %.3f s, longest stall %.3f s\n", seconds(watch.ended - watch.started), watch.longestStall);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
