// Plane, edge, cylinder and block at their largest counts, built through the
// host's storage as the slots do. Their bound is the bandwidth of writing the
// surfels, so each iteration also memsets and memcpys as many bytes into fresh
// memory (memset_ratio, memcpy_ratio) and memsets warm memory (warm_memset_ratio).

#include "Block.h"
#include "Cylinder.h"
#include "Edge.h"
#include "Object.h"
#include "Plane.h"
#include "Scene.h"
#include "SurfelInterface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds one object through the host, as the creation sequence does, and
// returns it so that freeing it stays out of the timing.
template <typename Generate>
std::unique_ptr<Object> buildThroughHost(int count, Generate&& generate)
{
    Scene* scene = Scene::getInstance();
    auto object = std::make_unique<Object>(QStringLiteral("Bench"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object->getSurfelCollection();
    surfels->setPropertyDescriptor(2083, true);
    surfels->reserve(count);
    generate([&](const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo) {
        SurfelInterface* surfel = surfels->addSurfel(false);
        scene->setSurfelPosition(surfel, position, false);
        scene->setSurfelNormalTangentAxesSystem(surfel, normal, axisOne, axisTwo, false);
    });
    return object;
}

template <typename Generate>
void runHostBuild(benchmark::State& state, int count, Generate generate)
{
    const std::size_t bytes = std::size_t(count) * sizeof(SurfelRecord);
    // Warm source for memcpy, outside the timing.
    const std::unique_ptr<unsigned char[]> source(new unsigned char[bytes]);
    std::memset(source.get(), 0x3c, bytes);

    // Memory already faulted in: the plain bandwidth of the write.
    const std::unique_ptr<unsigned char[]> warm(new unsigned char[bytes]);
    std::memset(warm.get(), 0x3c, bytes);

    double hostSeconds = 0, memsetSeconds = 0, memcpySeconds = 0, warmSeconds = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        std::unique_ptr<Object> object = buildThroughHost(count, generate);
        const double host = secondsSince(start);
        benchmark::DoNotOptimize(object->getSurfelCollection()->data());
        if (object->getSurfelCollection()->getNofSurfels() != count)
            state.SkipWithError("the generator did not add its reserved count");
        object.reset();

        // The same bytes written into fresh memory, page faults included as
        // they are for the collection. A non-zero value keeps the compiler
        // from turning allocation and memset into calloc.
        start = Clock::now();
        std::unique_ptr<unsigned char[]> written(new unsigned char[bytes]);
        std::memset(written.get(), 0x5a, bytes);
        benchmark::DoNotOptimize(written.get());
        benchmark::ClobberMemory();
        memsetSeconds += secondsSince(start);
        written.reset();

        start = Clock::now();
        std::unique_ptr<unsigned char[]> copied(new unsigned char[bytes]);
        std::memcpy(copied.get(), source.get(), bytes);
        benchmark::DoNotOptimize(copied.get());
        benchmark::ClobberMemory();
        memcpySeconds += secondsSince(start);
        copied.reset();

        start = Clock::now();
        std::memset(warm.get(), 0x5a, bytes);
        benchmark::DoNotOptimize(warm.get());
        benchmark::ClobberMemory();
        warmSeconds += secondsSince(start);

        hostSeconds += host;
        state.SetIterationTime(host);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * count);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
    state.counters["surfels"] = double(count);
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["memset_ratio"] = hostSeconds / memsetSeconds;
    state.counters["memcpy_ratio"] = hostSeconds / memcpySeconds;
    state.counters["warm_memset_ratio"] = hostSeconds / warmSeconds;
}

void planeLargest(benchmark::State& state)
{
    const PlaneParameters parameters{999, 999};
    runHostBuild(state, planeSurfelCount(parameters), [&](auto&& emit) { generatePlane(parameters, emit); });
}

void edgeLargest(benchmark::State& state)
{
    const EdgeParameters parameters{99, 999, 999};
    runHostBuild(state, edgeSurfelCount(parameters), [&](auto&& emit) { generateEdge(parameters, emit); });
}

void cylinderLargest(benchmark::State& state)
{
    const CylinderParameters parameters{999, 999};
    runHostBuild(state, cylinderSurfelCount(parameters), [&](auto&& emit) { generateCylinder(parameters, emit); });
}

void block2000(benchmark::State& state)
{
    const BlockParameters parameters{2000, 2000, 2000};
    runHostBuild(state, blockSurfelCount(parameters), [&](auto&& emit) { generateBlock(parameters, emit); });
}

} // namespace

BENCHMARK(planeLargest)->Name("Plane/999x999")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(edgeLargest)->Name("Edge/99x999x999")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(cylinderLargest)->Name("Cylinder/999x999")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(block2000)->Name("Block/2000x2000x2000")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
