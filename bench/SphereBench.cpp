// The sphere and the host's normal estimator: per-point cost of the estimator
// on one thread, and the whole "Create" of the sphere, each beside Open3D's
// EstimateNormals on the same points when Open3D is there.

#include "DialogTable.h"
#include "Genesor_DialogImpl.h"
#include "NeighbourHood.h"
#include "Scene.h"
#include "Sphere.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>

#include <benchmark/benchmark.h>

#ifdef GENESOR_WITH_OPEN3D
#include <open3d/geometry/KDTreeSearchParam.h>
#include <open3d/geometry/PointCloud.h>
#include <omp.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The kept sphere points of a level, as the slot hands them to the estimator.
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

// The estimator as the slot drives it, on one thread: tree, then one query per point.
void EstimatorOneThread(benchmark::State& state)
{
    const std::vector<Vector3D>& points = keptPoints(int(state.range(0)));
    std::vector<Vector3D> normals(points.size());
    for (auto _ : state) {
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10, 1);
        neighbourhood.setNofNeighbours(20);
        for (std::size_t k = 0; k < points.size(); ++k) {
            neighbourhood.setSourcePoint(points[k]);
            normals[k] = neighbourhood.computeNormal();
        }
        benchmark::DoNotOptimize(normals.data());
    }
    countPoints(state, points.size());
}
BENCHMARK(EstimatorOneThread)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(SphereSlot)->Arg(6)->Arg(8)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef GENESOR_WITH_OPEN3D
open3d::geometry::PointCloud open3dCloud(const std::vector<Vector3D>& points)
{
    open3d::geometry::PointCloud cloud;
    cloud.points_.reserve(points.size());
    for (const Vector3D& p : points)
        cloud.points_.emplace_back(p.x, p.y, p.z);
    return cloud;
}

void open3dEstimate(benchmark::State& state, int threads)
{
    const std::vector<Vector3D>& points = keptPoints(int(state.range(0)));
    open3d::geometry::PointCloud cloud = open3dCloud(points);
    omp_set_num_threads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        cloud.normals_.clear();
        state.ResumeTiming();
        cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(20));
        benchmark::DoNotOptimize(cloud.normals_.data());
    }
    countPoints(state, points.size());
}

void Open3DEstimateNormalsOneThread(benchmark::State& state)
{
    open3dEstimate(state, 1);
}
BENCHMARK(Open3DEstimateNormalsOneThread)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void Open3DEstimateNormalsAllThreads(benchmark::State& state)
{
    open3dEstimate(state, int(std::thread::hardware_concurrency()));
}
BENCHMARK(Open3DEstimateNormalsAllThreads)->Arg(6)->Arg(8)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// Passes everything on to the console and keeps each run's real time per
// iteration, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> seconds; // real time per iteration, in the runs' time unit
    std::set<std::string> medians;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; without, its one run.
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians.count(name))
                seconds[name] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate)
                medians.insert(name);
        }
    }
};

void printRatio(const RatioReporter& reporter, const std::string& ours, const std::string& theirs, const char* what)
{
    const auto a = reporter.seconds.find(ours), b = reporter.seconds.find(theirs);
    if (a != reporter.seconds.end() && b != reporter.seconds.end())
        std::printf("%-58s %.3f  (%s / %s)\n", what, a->second / b->second, ours.c_str(), theirs.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Open3D sizes its thread team from OMP_NUM_THREADS when the user set it,
    // which lets each benchmark choose its thread count with omp_set_num_threads.
    const std::string cores = std::to_string(std::thread::hardware_concurrency());
    setenv("OMP_NUM_THREADS", cores.c_str(), 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios of real time (below 1: Genesor is faster), %s cores:\n", cores.c_str());
    printRatio(reporter, "EstimatorOneThread/8/real_time", "Open3DEstimateNormalsOneThread/8/real_time",
               "estimator, one thread, level 8");
    for (const char* level : {"6", "8", "9", "10"})
        printRatio(reporter, std::string("SphereSlot/") + level + "/real_time",
                   std::string("Open3DEstimateNormalsAllThreads/") + level + "/real_time",
                   (std::string("whole slot vs Open3D all threads, level ") + level).c_str());
    benchmark::Shutdown();
    return 0;
}
