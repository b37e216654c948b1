// What progress and cancel cost (a level-9 sphere and a 1000^3 block through
// the real slot, with no observer, an observer, one processing events; built
// with -DGENESOR_WORK_CHECKS=OFF for the baseline), and CancelLatency: a cancel
// at a chosen host call, timed to the slot's return.

#include "CurrentWork.h"
#include "DialogTable.h"
#include "Genesor_DialogImpl.h"
#include "Scene.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

Genesor_DialogImpl& dialog()
{
    // Built on the first call, which must come after main has made the QApplication, since widgets
    // need one. It is deliberately held by a plain pointer and never deleted, so no widget
    // destructor runs during static destruction, when the application is already gone.
    static Genesor_DialogImpl* instance = new Genesor_DialogImpl;
    return *instance;
}

struct Observer : WorkObserver
{
    bool pumpEvents = false;
    int reports = 0;
    void progress(const WorkStatus&) override
    {
        ++reports;
        if (pumpEvents)
            QCoreApplication::processEvents();
    }
};

// The values are the benchmark's argument: DenseRange(0, 2) runs each model once per enumerator,
// and create casts state.range(0) back.
enum Watch { Unwatched = 0, Observed = 1, ObservedPumping = 2 };

void setUp(Model model)
{
    if (model == Model::Sphere) {
        dialog().subdivisionLevelsSpinBox->setValue(9);
    } else {
        dialog().cubeXPointsSpinBox->setValue(1000);
        dialog().cubeYPointsSpinBox->setValue(1000);
        dialog().cubeZPointsSpinBox->setValue(1000);
    }
}

void create(benchmark::State& state, Model model)
{
    setUp(model);
    const auto watch = Watch(state.range(0));
    QPushButton* button = dialogCreateButton(dialog(), model);
    Scene* scene = Scene::getInstance();
    Observer observer;
    observer.pumpEvents = watch == ObservedPumping;
    std::size_t surfels = 0;
    for (auto _ : state) {
        if (watch == Unwatched) {
            button->click();
        } else {
            // Installed and removed inside the timed part, so the observed runs include the
            // scope's own cost.
            const WorkScope scope(&observer);
            button->click();
        }
        // Counting and freeing the surfels stay out of the timing. Clearing also keeps index 0
        // pointing at the object the next click builds.
        state.PauseTiming();
        surfels = std::size_t(scene->getObject(0)->getSurfelCollection()->getNofSurfels());
        scene->clear();
        state.ResumeTiming();
    }
    // surfels holds the last iteration's count; multiplying it by the iterations gives the total
    // because the spin boxes don't change between clicks.
    state.SetItemsProcessed(std::int64_t(state.iterations() * surfels));
    // Average reports per build; 0 when unwatched, as the observer is then never installed.
    state.counters["reports"] = double(observer.reports) / double(state.iterations());
#ifdef GENESOR_NO_WORK_CHECKS
    state.SetLabel("host without checks");
#else
    state.SetLabel(watch == Unwatched ? "checks, no observer" : watch == Observed ? "checks, observer" : "checks, observer pumping events");
#endif
}

void Sphere9(benchmark::State& state)
{
    create(state, Model::Sphere);
}
void Block1000(benchmark::State& state)
{
    create(state, Model::Block);
}
BENCHMARK(Sphere9)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Block1000)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// From a cancel, asked for by the observer at its first report of a phase
// (where the window's Cancel click would be seen), to the slot's return.
struct CancellingObserver : WorkObserver
{
    WorkPhase phase = WorkPhase::Normals;
    std::chrono::steady_clock::time_point cancelledAt;
    bool done = false;
    void progress(const WorkStatus& status) override
    {
        // Only the first matching report with a non-zero total cancels; done keeps later reports
        // from moving cancelledAt.
        if (!done && status.phase == phase && status.total > 0) {
            work::cancel();
            // Read after cancel() returns, so the cost of the call itself is not part of the
            // latency.
            cancelledAt = std::chrono::steady_clock::now();
            done = true;
        }
    }
};

void cancelLatency(benchmark::State& state, WorkPhase phase)
{
    dialog().subdivisionLevelsSpinBox->setValue(int(state.range(0)));
    QPushButton* button = dialogCreateButton(dialog(), Model::Sphere);
    for (auto _ : state) {
        // A fresh observer for each iteration, so that done starts false again.
        CancellingObserver observer;
        observer.phase = phase;
        {
            const WorkScope scope(&observer);
            button->click();
        }
        const auto returned = std::chrono::steady_clock::now();
        // Without a cancel, cancelledAt is still the clock's epoch and the difference would be
        // meaningless. SkipWithError does not leave the loop by itself, hence the break.
        if (!observer.done) {
            state.SkipWithError("the phase was never reported");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(returned - observer.cancelledAt).count());
    }
}

void CancelWhileEstimatingNormals(benchmark::State& state)
{
    cancelLatency(state, WorkPhase::Normals);
}
void CancelWhileAddingSurfels(benchmark::State& state)
{
    cancelLatency(state, WorkPhase::Surfels);
}
// The argument is the subdivision level. The iteration count is fixed because the manual time
// covers only the latency: left to choose, the library could repeat the much longer build many
// times to gather enough of it.
BENCHMARK(CancelWhileEstimatingNormals)->Arg(10)->Arg(11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(CancelWhileAddingSurfels)->Arg(10)->Arg(11)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, which picks its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
