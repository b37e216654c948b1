// The sphere and the host's estimator, beside Open3D's EstimateNormals on the
// same points when it is there: SphereSteps (each step, with which thread's CPU),
// SphereSlot, GenesorCreate (the process, output in GENESOR_BENCH_DIR) and the
// estimator on one thread and on every core.

#include "DialogTable.h"
#include "HugePages.h"
#include "Genesor_DialogImpl.h"
#include "NeighbourHood.h"
#include "Object.h"
#include "PlyEarlyWriter.h"
#include "Scene.h"
#include "Sphere.h"
#include "TableReporter.h"

#include "BenchProcess.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>

#include <benchmark/benchmark.h>

#ifdef GENESOR_WITH_OPEN3D
#include "Open3DPeer.h"
#endif

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::clockSeconds;
using bench::outputFolder;
using bench::usableCores;

// The kept sphere points of a level with the default bumps, as the slot hands them to the estimator.
const std::vector<Vector3D>& keptPoints(int level)
{
    static std::map<int, std::vector<Vector3D>> cache;
    auto found = cache.find(level);
    if (found != cache.end())
        return found->second;
    QList<SpherePatch*> patches;
    appendInitialSpherePatches(level, patches);
    subdivideSpherePatches(patches);
    SphereParameters parameters;
    parameters.levels = level;
    return cache[level] = sphereKeptPoints(parameters, patches);
}

void countPoints(benchmark::State& state, std::size_t points)
{
    state.SetItemsProcessed(std::int64_t(state.iterations() * points));
    state.counters["points"] = double(points);
    state.counters["per_point"] = benchmark::Counter(double(state.iterations() * points),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The slot's steps in order, with who runs each.
struct StepName
{
    const char* key;  // counter prefix, in order
    const char* what;
    const char* thread;
};
constexpr StepName steps[] = {
    {"s01", "patches: the six and their splits", "plug-in, calling thread"},
    {"s02", "flattening", "plug-in, calling thread"},
    {"s03", "bumps, sort on x, merge (sphereKeptPoints)", "plug-in, calling thread"},
    {"s04", "estimator: order and trees", "host, calling thread + workers"},
    {"s05", "estimator: the queries (sweep)", "host, calling thread + workers"},
    {"s06", "estimator: released", "host, a worker (large clouds)"},
    {"s08", "reserve", "host, calling thread + workers"},
    {"s09", "orientation, tangent frames and surfels", "plug-in + host inline, calling thread"},
    {"s10", "scratch released, addObject", "plug-in + host, calling thread"},
    {"s11", "PLY write, synced (not the slot)", "program, calling + writer thread"},
};
constexpr std::size_t stepCount = std::size(steps);

// Wall, calling-thread CPU and process CPU seconds of each step.
struct StepClock
{
    double wall[stepCount] = {}, caller[stepCount] = {}, process[stepCount] = {};
    double lastWall = 0, lastCaller = 0, lastProcess = 0;
    void start()
    {
        lastWall = clockSeconds(CLOCK_MONOTONIC);
        lastCaller = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
        lastProcess = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    }
    void lap(std::size_t step)
    {
        const double w = clockSeconds(CLOCK_MONOTONIC), c = clockSeconds(CLOCK_THREAD_CPUTIME_ID),
                     p = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        wall[step] += w - lastWall;
        caller[step] += c - lastCaller;
        process[step] += p - lastProcess;
        lastWall = w, lastCaller = c, lastProcess = p;
    }
};

// Every step of the slot in its order, through the same public functions and
// host calls, each timed; then the PLY write of the object.
void SphereSteps(benchmark::State& state)
{
    const int level = int(state.range(0));
    const std::string path = outputFolder() + "/sphere_bench_steps.ply";
    Scene* scene = Scene::getInstance();
    StepClock clock;
    std::size_t surfels = 0;
    for (auto _ : state) {
        // As in genesor create, the writer is set up before the slot, and
        // the file is begun from the reserve on.
        cli::PlyEarlyWriter writer(QString::fromStdString(path), QStringLiteral("Sphere"), {});
        const double begin = clockSeconds(CLOCK_MONOTONIC);
        clock.start();
        QList<SpherePatch*> patches;
        SphereParameters parameters;
        parameters.levels = level;
        appendInitialSpherePatches(level, patches);
        subdivideSpherePatches(patches);
        clock.lap(0);
        auto* object = new Object(QStringLiteral("Sphere"), SurfelInterface::BaseSurfel_PropertyDescriptor);
        SurfelCollection* collection = object->getSurfelCollection();
        collection->setPropertyDescriptor(2083, true);
        SphereCorners corners = flattenSphereCorners(patches);
        clock.lap(1);
        std::vector<Vector3D> kept = sphereKeptPoints(parameters, std::move(corners));
        clock.lap(2);
        const unsigned int m = unsigned(kept.size());
        std::vector<Vector3D> normals;
        reserveOnHugePages(normals, m);
        {
            NeighbourHood neighbourhood(kept.data(), m, 10);
            neighbourhood.setNofNeighbours(20);
            clock.lap(3);
            for (unsigned int k = 0; k < m; ++k) {
                neighbourhood.setSourcePoint(kept[k]);
                normals.push_back(neighbourhood.computeNormal());
            }
            clock.lap(4);
        }
        clock.lap(5);
        collection->reserve(int(m));
        clock.lap(6);
        emitSphereSurfels(kept, normals, [&](const Vector3D& position, const Vector3D& normal,
                                             const Vector3D& axisOne, const Vector3D& axisTwo) {
            SurfelInterface* surfel = collection->addSurfel(false);
            scene->setSurfelPosition(surfel, position, false);
            scene->setSurfelNormalTangentAxesSystem(surfel, normal, axisOne, axisTwo, false);
        });
        clock.lap(7);
        kept = {};
        normals = {};
        scene->addObject(object, true, true);
        clock.lap(8);
        QString error;
        if (!writer.write(*object, error))
            state.SkipWithError(qPrintable(error));
        clock.lap(9);
        state.SetIterationTime(clockSeconds(CLOCK_MONOTONIC) - begin);
        state.PauseTiming();
        surfels = std::size_t(collection->getNofSurfels());
        scene->clear();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    for (std::size_t s = 0; s < stepCount; ++s) {
        state.counters[std::string(steps[s].key) + "_wall"] = clock.wall[s] / n;
        state.counters[std::string(steps[s].key) + "_caller"] = clock.caller[s] / n;
        state.counters[std::string(steps[s].key) + "_cpu"] = clock.process[s] / n;
    }
    countPoints(state, surfels);
}

long residentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// "Create" in the Sphere group, then the object deleted, the event loop run
// after each as in the window: the resident memory before, with the object,
// and after it is gone. A small sphere made and deleted first pages in the
// code and the threads' stacks, as any earlier use of the window would.
void MemoryGivenBack(benchmark::State& state)
{
    static Genesor_DialogImpl* dialog = new Genesor_DialogImpl;
    QPushButton* create = dialogCreateButton(*dialog, Model::Sphere);
    Scene* scene = Scene::getInstance();
    dialog->subdivisionLevelsSpinBox->setValue(6);
    create->click();
    scene->clear();
    dialog->subdivisionLevelsSpinBox->setValue(int(state.range(0)));
    double before = 0, made = 0, after = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        before = double(residentBytes());
        create->click();
        QCoreApplication::processEvents();
        made = double(residentBytes());
        scene->clear();
        QCoreApplication::processEvents();
        after = double(residentBytes());
    }
    state.counters["before_MB"] = before / 1e6;
    state.counters["with_object_MB"] = made / 1e6;
    state.counters["after_MB"] = after / 1e6;
    state.counters["after_over_before"] = after / before;
}

// "Create" in the Sphere group: every step of the slot, the scene's new object included.
void SphereSlot(benchmark::State& state)
{
    static Genesor_DialogImpl* dialog = new Genesor_DialogImpl;
    dialog->subdivisionLevelsSpinBox->setValue(int(state.range(0)));
    QPushButton* create = dialogCreateButton(*dialog, Model::Sphere);
    Scene* scene = Scene::getInstance();
    std::size_t surfels = 0;
    for (auto _ : state) {
        create->click();
        state.PauseTiming();
        surfels = std::size_t(scene->getObject(0)->getSurfelCollection()->getNofSurfels());
        scene->clear();
        state.ResumeTiming();
    }
    countPoints(state, surfels);
}

bench::Launcher launcher;

// The whole `genesor create sphere --levels L`, less a 1 x 1 plane. Each run
// makes a new file: replacing one frees the old inside the rename, counted in
// the wrong run's time. At levels 6 and 8, where start-up weighs most, an
// iteration is the median of several back-to-back pairs (docs/performance.md).
void GenesorCreate(benchmark::State& state)
{
    const std::string planePath = outputFolder() + "/sphere_bench_plane.ply";
    const std::string path = outputFolder() + "/sphere_bench_create.ply";
    const std::string level = std::to_string(state.range(0));
    bench::timeLessStartUp(state, launcher, {{"create", "plane", "--x-points", "1", "--y-points", "1", "-o", planePath}, planePath},
                           {{"create", "sphere", "--levels", level, "-o", path}, path}, state.range(0) <= 8 ? 7 : 1);
}

// The estimator as the slot drives it, on threads threads (0: every core):
// tree, then one query per point, the sweep recognised and shared out.
void estimate(benchmark::State& state, unsigned int threads)
{
    const std::vector<Vector3D>& points = keptPoints(int(state.range(0)));
    std::vector<Vector3D> normals(points.size());
    for (auto _ : state) {
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10, threads);
        neighbourhood.setNofNeighbours(20);
        for (std::size_t k = 0; k < points.size(); ++k) {
            neighbourhood.setSourcePoint(points[k]);
            normals[k] = neighbourhood.computeNormal();
        }
        benchmark::DoNotOptimize(normals.data());
    }
    countPoints(state, points.size());
}

void EstimatorOneThread(benchmark::State& state)
{
    estimate(state, 1);
}

void EstimatorAllThreads(benchmark::State& state)
{
    estimate(state, 0);
}

#ifdef GENESOR_WITH_OPEN3D
void open3dEstimate(benchmark::State& state, int threads)
{
    const std::vector<Vector3D>& points = keptPoints(int(state.range(0)));
    bench::timeOpen3DEstimate(state, points, threads);
    countPoints(state, points.size());
}

void Open3DEstimateNormalsOneThread(benchmark::State& state)
{
    open3dEstimate(state, 1);
}

void Open3DEstimateNormalsAllThreads(benchmark::State& state)
{
    open3dEstimate(state, int(usableCores()));
}
#endif

void printSteps(const TableReporter& reporter, int level)
{
    const TableReporter::Figures* f = find(reporter, "SphereSteps/" + std::to_string(level) + "/manual_time");
    if (!f)
        return;
    std::printf("\nSteps at level %d (%.0f surfels), medians: wall ms, the calling thread's CPU ms, cores busy\n", level,
                f->counters.count("points") ? f->counters.at("points") : 0.0);
    double wall = 0, caller = 0, outside = 0;
    for (const StepName& step : steps) {
        const double w = f->counters.at(std::string(step.key) + "_wall") * 1e3;
        const double c = f->counters.at(std::string(step.key) + "_caller") * 1e3;
        const double p = f->counters.at(std::string(step.key) + "_cpu") * 1e3;
        std::printf("  %-44s %-40s %9.1f %9.1f %6.1f\n", step.what, step.thread, w, c, w > 0 ? p / w : 0.0);
        wall += w;
        caller += c;
        const std::string key = step.key;
        if (key != "s04" && key != "s05" && key != "s06" && key != "s11")
            outside += w;
    }
    std::printf("  %-44s %-40s %9.1f %9.1f\n", "all", "", wall, caller);
    std::printf("  %-44s %-40s %9.1f\n", "the slot's calling thread outside the estimate", "", outside);
}

} // namespace

int main(int argc, char** argv)
{
    // Open3D sizes its thread team from OMP_NUM_THREADS when the user set it,
    // which lets each benchmark choose its thread count with omp_set_num_threads.
    const std::string cores = std::to_string(usableCores());
    setenv("OMP_NUM_THREADS", cores.c_str(), 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    launcher.start((std::filesystem::canonical("/proc/self/exe").parent_path() / "genesor").string());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    const std::vector<std::int64_t> levels = {6, 8, 10, 11};
    const auto ms = benchmark::kMillisecond;
    // First, while the benchmark itself holds little.
    benchmark::RegisterBenchmark("MemoryGivenBack", MemoryGivenBack)->Arg(10)->Iterations(1)->Unit(ms);
    benchmark::RegisterBenchmark("SphereSteps", SphereSteps)->ArgsProduct({levels})->UseManualTime()->Unit(ms);
    benchmark::RegisterBenchmark("SphereSlot", SphereSlot)->ArgsProduct({levels})->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("GenesorCreate", GenesorCreate)
        ->ArgsProduct({levels})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(ms);
    benchmark::RegisterBenchmark("EstimatorOneThread", EstimatorOneThread)->Arg(6)->Arg(8)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("EstimatorAllThreads", EstimatorAllThreads)
        ->ArgsProduct({levels})
        ->UseRealTime()
        ->Unit(ms);
#ifdef GENESOR_WITH_OPEN3D
    benchmark::RegisterBenchmark("Open3DEstimateNormalsOneThread", Open3DEstimateNormalsOneThread)
        ->Arg(6)
        ->Arg(8)
        ->UseRealTime()
        ->Unit(ms);
    benchmark::RegisterBenchmark("Open3DEstimateNormalsAllThreads", Open3DEstimateNormalsAllThreads)
        ->ArgsProduct({levels})
        ->UseRealTime()
        ->Unit(ms);
#endif
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (std::int64_t level : levels)
        printSteps(reporter, int(level));
    std::printf("\nRatios of real time (below 1: Genesor is faster), %s usable cores:\n", cores.c_str());
    for (const char* level : {"6", "8"})
        printRatio(reporter, std::string("EstimatorOneThread/") + level + "/real_time",
                   std::string("Open3DEstimateNormalsOneThread/") + level + "/real_time",
                   (std::string("estimator, one thread, per point, level ") + level).c_str());
    for (std::int64_t l : levels) {
        const std::string level = std::to_string(l);
        const std::string open3d = "Open3DEstimateNormalsAllThreads/" + level + "/real_time";
        printRatio(reporter, "SphereSlot/" + level + "/real_time", open3d, ("whole slot vs Open3D all threads, level " + level).c_str());
        printRatio(reporter, "GenesorCreate/" + level + "/iterations:1/manual_time", open3d,
                   ("genesor create less start-up vs Open3D all threads, level " + level).c_str());
        if (const TableReporter::Figures* f = find(reporter, "GenesorCreate/" + level + "/iterations:1/manual_time"))
            std::printf("%-64s %.0f MB\n", ("genesor create peak memory (max RSS), level " + level).c_str(), f->counters.at("peak_MB"));
    }
    if (const TableReporter::Figures* f = find(reporter, "MemoryGivenBack/10/iterations:1"))
        std::printf("%-64s %.0f MB, %.0f MB, %.0f MB (%.2f)\n", "resident before, with and after a level-10 sphere",
                    f->counters.at("before_MB"), f->counters.at("with_object_MB"), f->counters.at("after_MB"),
                    f->counters.at("after_over_before"));
    benchmark::Shutdown();
    return 0;
}
