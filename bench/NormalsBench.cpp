// Normals for any cloud beside Open3D's and CGAL's orientation (and Open3D's
// estimate) on the same points, when they are there: the host's estimate and
// orientation, and the whole genesor normals as a process less its start-up
// (files in GENESOR_BENCH_DIR). What is measured: docs/performance.md#normals.

#include "BenchProcess.h"
#include "NeighbourHood.h"
#include "Sphere.h"
#include "TableReporter.h"

#include <benchmark/benchmark.h>

#ifdef GENESOR_WITH_OPEN3D
#include "Open3DPeer.h"
#endif
#ifdef GENESOR_WITH_CGAL
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/mst_orient_normals.h>
#include <CGAL/property_map.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::outputFolder;

// A torus around the z axis (tube radius 1 at distance 3), even over its
// area, in random order, from a fixed seed.
const std::vector<Vector3D>& torusPoints(std::size_t count)
{
    // The cloud of each count is built on its first request and then kept for the program's life.
    // A std::map never moves its values, so a reference returned earlier stays valid when another
    // count is added. The generator restarts from seed 1 for every count, so a smaller cloud is
    // the beginning of a larger one.
    static std::map<std::size_t, std::vector<Vector3D>> cache;
    std::vector<Vector3D>& points = cache[count];
    if (!points.empty())
        return points;
    std::mt19937 random(1);
    // mt19937 yields 32-bit values, so dividing by 2^32 gives a number from 0 up to but not
    // including 1.
    auto uniform = [&] { return double(random()) / 4294967296.0; };
    while (points.size() < count) {
        const double tube = 2 * M_PI * uniform(), around = 2 * M_PI * uniform();
        // Rejection makes the density even: a ring of the tube at angle tube has a circumference
        // proportional to 3 + cos(tube), so the pair is kept with probability (3 + cos(tube)) / 4.
        // On the outer side (tube 0) that is 4/4, on the inner side (tube pi) 2/4; without this
        // the points would crowd towards the hole.
        if (uniform() * 4 > 3 + std::cos(tube))
            continue;
        const double distance = 3 + std::cos(tube);
        points.emplace_back(float(distance * std::cos(around)), float(distance * std::sin(around)),
                            float(std::sin(tube)));
    }
    return points;
}

// The kept points of a level-10 sphere with the default bumps, shuffled.
const std::vector<Vector3D>& spherePoints()
{
    static std::vector<Vector3D> points;
    // Built once, on the first call, so a benchmark has to fetch the cloud before its timed loop.
    if (points.empty()) {
        QList<SpherePatch*> patches;
        appendInitialSpherePatches(10, patches);
        subdivideSpherePatches(patches);
        SphereParameters parameters;
        parameters.levels = 10;
        points = sphereKeptPoints(parameters, patches);
        // The fixed seed gives the same order in every run with the same library, while the
        // shuffle removes the patch order, in which neighbours in the list tend to be neighbours
        // in space.
        std::shuffle(points.begin(), points.end(), std::mt19937(3));
    }
    return points;
}

// Argument 0 is a key for the sphere, not a size; any other value is a torus's point count. A
// negative value must not come here, since the cast would turn it into a huge count.
const std::vector<Vector3D>& cloud(std::int64_t argument)
{
    return argument == 0 ? spherePoints() : torusPoints(std::size_t(argument));
}

std::string cloudName(std::int64_t argument)
{
    return argument == 0 ? "sphere10" : "torus" + std::to_string(argument);
}

void countPoints(benchmark::State& state, std::size_t points)
{
    state.SetItemsProcessed(std::int64_t(state.iterations() * points));
    state.counters["points"] = double(points);
}

// A binary PLY file with positions only, as a scanner writes one.
std::string positionsFile(std::int64_t argument)
{
    const std::string path = outputFolder() + "/normals_bench_" + cloudName(argument) + ".ply";
    // A file left by an earlier run is reused by name alone, without a look at its contents. After
    // a change to the clouds or to the format the old files have to be deleted before it shows.
    if (std::filesystem::exists(path))
        return path;
    // Both calls return the same cached vector, so the two iterators belong together. A negative
    // argument selects these 8 points, the input of the start-up runs.
    const std::vector<Vector3D> few(torusPoints(8).begin(), torusPoints(8).end());
    const std::vector<Vector3D>& points = argument < 0 ? few : cloud(argument);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    std::fprintf(file,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\nend_header\n",
                 points.size());
    // The points are written as they lie in memory, which matches the header only while Vector3D
    // is exactly three packed floats in the order x, y, z and the machine is little-endian.
    std::fwrite(points.data(), sizeof(Vector3D), points.size(), file);
    std::fclose(file);
    return path;
}

void hostNormals(benchmark::State& state, bool consistent)
{
    const std::vector<Vector3D>& points = cloud(state.range(0));
    std::vector<Vector3D> normals(points.size());
    for (auto _ : state) {
        // Constructed inside the loop, so that its cost counts in every iteration. The two
        // variants differ only in the call below, which lets main subtract one time from the
        // other.
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
        neighbourhood.setNofNeighbours(20);
        if (consistent)
            neighbourhood.computeConsistentNormals(normals.data());
        else
            neighbourhood.computeNormals(normals.data());
        benchmark::DoNotOptimize(normals.data());
    }
    countPoints(state, points.size());
}

void HostEstimate(benchmark::State& state)
{
    hostNormals(state, false);
}

void HostConsistent(benchmark::State& state)
{
    hostNormals(state, true);
}

// Global because the registered functions receive nothing but the state; main starts it before any
// benchmark runs.
bench::Launcher launcher;

// The whole `genesor normals` on the cloud (argument 0: the sphere, with
// --orient centroid), less the program on 8 points; the median of seven
// pairs for the small torus, where the start-up is a large part.
void GenesorNormals(benchmark::State& state)
{
    const std::string input = positionsFile(state.range(0)), few = positionsFile(-1);
    const std::string output = outputFolder() + "/normals_bench_out.ply", small = outputFolder() + "/normals_bench_few.ply";
    const std::string orient = state.range(0) == 0 ? "centroid" : "consistent";
    // Both runs get the same --orient, so the subtraction removes the same start-up from each.
    // 100000 takes 7 pairs, of which the fourth smallest difference counts; 1000000 and the sphere
    // (0) take one.
    bench::timeLessStartUp(state, launcher, {{"normals", few, "-o", small, "--orient", orient}, small},
                           {{"normals", input, "-o", output, "--orient", orient}, output},
                           state.range(0) != 0 && state.range(0) <= 200000 ? 7 : 1);
    countPoints(state, cloud(state.range(0)).size());
}

// The host's normals with their estimate's arbitrary signs, for the peers to orient.
std::vector<Vector3D> unorientedNormals(const std::vector<Vector3D>& points)
{
    NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
    neighbourhood.setNofNeighbours(20);
    std::vector<Vector3D> normals(points.size());
    neighbourhood.computeNormals(normals.data());
    return normals;
}

#ifdef GENESOR_WITH_OPEN3D
void Open3DOrient(benchmark::State& state)
{
    const std::vector<Vector3D>& points = cloud(state.range(0));
    // From here on the local name hides the function cloud(), so points has to be fetched first.
    open3d::geometry::PointCloud cloud = bench::open3dCloud(points);
    omp_set_num_threads(int(bench::usableCores()));
    cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(20));
    const std::vector<Eigen::Vector3d> estimated = cloud.normals_;
    for (auto _ : state) {
        state.PauseTiming();
        // Orienting changes the normals in place; restoring the estimate, off the clock, gives
        // each iteration the same unoriented input.
        cloud.normals_ = estimated;
        state.ResumeTiming();
        cloud.OrientNormalsConsistentTangentPlane(20);
        benchmark::DoNotOptimize(cloud.normals_.data());
    }
    countPoints(state, points.size());
}

void Open3DEstimate(benchmark::State& state)
{
    const std::vector<Vector3D>& points = cloud(state.range(0));
    bench::timeOpen3DEstimate(state, points, int(bench::usableCores()));
    countPoints(state, points.size());
}
#endif

#ifdef GENESOR_WITH_CGAL
void CGALOrient(benchmark::State& state)
{
    using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    using PointWithNormal = std::pair<Kernel::Point_3, Kernel::Vector_3>;
    const std::vector<Vector3D>& points = cloud(state.range(0));
    const std::vector<Vector3D> normals = unorientedNormals(points);
    std::vector<PointWithNormal> input;
    input.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        input.emplace_back(Kernel::Point_3(points[i].x, points[i].y, points[i].z),
                           Kernel::Vector_3(normals[i].x, normals[i].y, normals[i].z));
    std::vector<PointWithNormal> work;
    for (auto _ : state) {
        state.PauseTiming();
        // mst_orient_normals flips normals and also reorders the points, moving those it could not
        // orient to the end, so each iteration starts from a new copy.
        work = input;
        state.ResumeTiming();
        auto unoriented = CGAL::mst_orient_normals(work, 20,
                                                   CGAL::parameters::point_map(CGAL::First_of_pair_property_map<PointWithNormal>())
                                                       .normal_map(CGAL::Second_of_pair_property_map<PointWithNormal>()));
        benchmark::DoNotOptimize(unoriented);
    }
    countPoints(state, points.size());
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const std::string cores = std::to_string(bench::usableCores());
    // The final 0 keeps a value the user has already set. This precedes launcher.start so that the
    // forked launcher, and each program it runs, inherits the setting.
    setenv("OMP_NUM_THREADS", cores.c_str(), 0);
    // The program is looked for in the benchmark's own folder, whatever the current directory. The
    // fork comes before any cloud exists, which keeps the launcher small.
    launcher.start((std::filesystem::canonical("/proc/self/exe").parent_path() / "genesor").string());
    benchmark::Initialize(&argc, argv);

    const auto ms = benchmark::kMillisecond;
    constexpr std::int64_t small = 100000, large = 1000000, sphere = 0;
    benchmark::RegisterBenchmark("HostEstimate", HostEstimate)->Arg(small)->Arg(large)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("HostConsistent", HostConsistent)->Arg(small)->Arg(large)->UseRealTime()->Unit(ms);
    // Manual time is needed because timeLessStartUp reports its own figure through
    // SetIterationTime.
    benchmark::RegisterBenchmark("GenesorNormals", GenesorNormals)
        ->Arg(small)
        ->Arg(large)
        ->Arg(sphere)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(ms);
#ifdef GENESOR_WITH_OPEN3D
    benchmark::RegisterBenchmark("Open3DOrient", Open3DOrient)->Arg(small)->Iterations(1)->UseRealTime()->Unit(ms);
    benchmark::RegisterBenchmark("Open3DEstimate", Open3DEstimate)->Arg(sphere)->UseRealTime()->Unit(ms);
#endif
#ifdef GENESOR_WITH_CGAL
    benchmark::RegisterBenchmark("CGALOrient", CGALOrient)->Arg(small)->Arg(large)->Iterations(1)->UseRealTime()->Unit(ms);
#endif
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios of real time (below 1: Genesor is faster), %s usable cores:\n", cores.c_str());
    // The names must equal those the library composes: function, argument, then iterations:1 if
    // fixed, then the kind of time. A change to a registration above has to be repeated here.
    printRatio(reporter, "GenesorNormals/100000/iterations:1/manual_time", "Open3DOrient/100000/iterations:1/real_time",
               "genesor normals less start-up vs Open3D's orientation, torus 100k");
    printRatio(reporter, "GenesorNormals/100000/iterations:1/manual_time", "CGALOrient/100000/iterations:1/real_time",
               "genesor normals less start-up vs CGAL's orientation, torus 100k");
    printRatio(reporter, "HostConsistent/1000000/real_time", "CGALOrient/1000000/iterations:1/real_time",
               "host estimate and orientation vs CGAL's orientation, torus 1M");
    printRatio(reporter, "GenesorNormals/1000000/iterations:1/manual_time", "CGALOrient/1000000/iterations:1/real_time",
               "genesor normals less start-up vs CGAL's orientation, torus 1M");
    printRatio(reporter, "GenesorNormals/0/iterations:1/manual_time", "Open3DEstimate/0/real_time",
               "genesor normals --orient centroid vs Open3D's EstimateNormals, sphere 6.3M");
    // With 300 ms for HostConsistent and 120 ms for HostEstimate this prints 180.0 ms. The line is
    // left out if either benchmark did not run, as under a filter.
    for (const char* size : {"100000", "1000000"}) {
        const TableReporter::Figures* estimate = find(reporter, std::string("HostEstimate/") + size + "/real_time");
        const TableReporter::Figures* consistent = find(reporter, std::string("HostConsistent/") + size + "/real_time");
        if (estimate && consistent)
            std::printf("%-64s %.1f ms\n", (std::string("the orientation's own time, torus ") + size).c_str(),
                        (consistent->seconds - estimate->seconds) * 1e3);
    }
    // The input is counted at 48 bytes a surfel: 6.3 million points give about 302 MB to compare
    // with the peak.
    if (const TableReporter::Figures* f = find(reporter, "GenesorNormals/0/iterations:1/manual_time"))
        std::printf("%-64s %.0f MB (input in surfels: %.0f MB)\n", "genesor normals peak memory (max RSS), sphere 6.3M",
                    f->counters.at("peak_MB"), double(spherePoints().size()) * 48 / 1e6);
    benchmark::Shutdown();
    return 0;
}
