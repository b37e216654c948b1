// The host's side of long work: progress reports, a cancel that stops the
// estimator's sweep between its runs, and an allocation that fails in the
// host becoming a stop instead of an exception.

#include "CurrentWork.h"
#include "NeighbourHood.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

// A grid on a wavy sheet: every normal is well defined and not zero.
std::vector<Vector3D> sheet(int side)
{
    std::vector<Vector3D> points;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            points.emplace_back(float(x), float(y), float(std::sin(x * 0.1) + std::cos(y * 0.07)));
    return points;
}

// Normals by the sweep the sphere makes: one query per point, in order.
int estimatedNormals(const std::vector<Vector3D>& points)
{
    NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10, 1);
    neighbourhood.setNofNeighbours(20);
    int nonZero = 0;
    for (const Vector3D& point : points) {
        neighbourhood.setSourcePoint(point);
        const Vector3D normal = neighbourhood.computeNormal();
        nonZero += normal.getSquaredLength() > 0;
    }
    return nonZero;
}

// Cancels at the first report of the phase that counts its work (the
// estimator's set-up names its phase before it has anything to count).
struct CancelAtFirst : WorkObserver
{
    WorkPhase phase;
    std::vector<WorkStatus> seen;
    explicit CancelAtFirst(WorkPhase phase) : phase(phase) {}
    void progress(const WorkStatus& status) override
    {
        seen.push_back(status);
        if (status.phase == phase && status.total > 0)
            work::cancel();
    }
};

} // namespace

TEST(CurrentWork, ACancelDuringTheSweepStopsItAfterTheRunInHandAndLaterQueriesDoNotSearch)
{
    const std::vector<Vector3D> points = sheet(200); // 40 000 points, about 60 runs of leaves
    EXPECT_EQ(estimatedNormals(points), int(points.size()));

    // Over the whole cloud at once: what was never searched keeps its mark.
    CancelAtFirst observer(WorkPhase::Normals);
    {
        const WorkScope scope(&observer);
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10, 1);
        const Vector3D mark(7, 7, 7);
        std::vector<Vector3D> normals(points.size(), mark);
        neighbourhood.computeNormals(normals.data());
        EXPECT_TRUE(work::cancelled());
        const auto searched = std::count_if(normals.begin(), normals.end(), [&](const Vector3D& n) { return !(n == mark); });
        ASSERT_FALSE(observer.seen.empty());
        const WorkStatus& last = observer.seen.back();
        EXPECT_EQ(last.phase, WorkPhase::Normals);
        EXPECT_EQ(last.total, points.size());
        EXPECT_EQ(std::uint64_t(searched), last.done) << "points were searched after the cancel";
        EXPECT_LT(searched, std::ptrdiff_t(points.size()) / 10);
        // Queries after the cancel return at once, with no normal.
        neighbourhood.setSourcePoint(points[100]);
        EXPECT_EQ(neighbourhood.computeNormal(), Vector3D(0, 0, 0));
    }
    // The sphere's way, one query per point: only the first 32, searched one by one, have normals.
    CancelAtFirst again(WorkPhase::Normals);
    const WorkScope scope(&again);
    EXPECT_EQ(estimatedNormals(points), 32);
}

TEST(CurrentWork, ASweepCancelledAndClearedWhileTheEstimatorLivesIsSearchedAgain)
{
    const std::vector<Vector3D> points = sheet(200);
    NeighbourHood expected(points.data(), unsigned(points.size()), 10, 1);
    expected.setNofNeighbours(20);
    std::vector<Vector3D> normals(points.size());
    expected.computeNormals(normals.data());

    // On the calling thread alone, and with the workers computing beside it.
    for (unsigned int threads : {1u, 0u}) {
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10, threads);
        neighbourhood.setNofNeighbours(20);
        std::size_t queried = 0;
        {
            // Cancelled in the sweep's first run: the rest of the sweep is never searched.
            CancelAtFirst observer(WorkPhase::Normals);
            const WorkScope scope(&observer);
            for (; queried < points.size() && !work::cancelled(); ++queried) {
                neighbourhood.setSourcePoint(points[queried]);
                neighbourhood.computeNormal();
            }
            ASSERT_TRUE(work::cancelled());
        }
        ASSERT_LT(queried, points.size() / 2);
        // The stop is cleared with its scope; the same estimator's next sweep gives every normal.
        for (std::size_t i = 0; i < points.size(); ++i) {
            neighbourhood.setSourcePoint(points[i]);
            ASSERT_EQ(neighbourhood.computeNormal(), normals[i]) << "point " << i << ", " << threads << " threads";
        }
    }
}

TEST(CurrentWork, SurfelsReportTheirCountOutOfTheReservedOne)
{
    CancelAtFirst observer(WorkPhase::Surfels);
    const WorkScope scope(&observer);
    Object object(QStringLiteral("Cloud"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object.getSurfelCollection();
    surfels->reserve(5000);
    for (int i = 0; i < 5000; ++i)
        surfels->addSurfel(false);
    ASSERT_GE(observer.seen.size(), 2u);
    EXPECT_EQ(observer.seen[0].phase, WorkPhase::Busy); // the first report comes at once
    EXPECT_EQ(observer.seen.back().phase, WorkPhase::Surfels);
    EXPECT_EQ(observer.seen.back().total, 5000u);
    // Cancelled at the first report of surfels: none after it is stored.
    EXPECT_EQ(std::uint64_t(surfels->getNofSurfels()), 0u);
}

namespace {
// Time stepped by hand: each report says when it is made.
std::chrono::steady_clock::time_point handClock;
} // namespace

TEST(CurrentWork, ReportsOfAPhaseReachTheObserverAtMostEvery50msCountedFromTheEndOfTheLast)
{
    genesor::detail::setWorkClock([] { return handClock; });
    struct Observer : WorkObserver
    {
        std::vector<WorkPhase> seen;
        std::chrono::milliseconds repaint{0}; // how long the observer takes
        void progress(const WorkStatus& status) override
        {
            seen.push_back(status.phase);
            handClock += repaint;
        }
    } observer;
    {
        const WorkScope scope(&observer);
        using std::chrono::milliseconds;
        const struct
        {
            int atMs;
            WorkPhase phase;
            std::size_t seen; // reports the observer has had after this one
        } reports[] = {
            {0, WorkPhase::Surfels, 1}, {1, WorkPhase::Surfels, 1}, {2, WorkPhase::Surfels, 1},
            {49, WorkPhase::Surfels, 1}, {50, WorkPhase::Surfels, 2}, {51, WorkPhase::Surfels, 2},
            {52, WorkPhase::Normals, 3}, // a new phase at once
            {53, WorkPhase::Surfels, 4}, {102, WorkPhase::Surfels, 4}, {103, WorkPhase::Surfels, 5},
        };
        const auto start = handClock;
        for (const auto& r : reports) {
            handClock = start + milliseconds(r.atMs);
            work::report(r.phase, 1, 10);
            EXPECT_EQ(observer.seen.size(), r.seen) << "at " << r.atMs << " ms";
        }
        // An observer that takes 30 ms: the next 50 ms count from its end.
        observer.repaint = milliseconds(30);
        handClock = start + milliseconds(200);
        work::report(WorkPhase::Surfels, 1, 10); // reported; the clock is at 230 ms afterwards
        handClock = start + milliseconds(260);
        work::report(WorkPhase::Surfels, 1, 10);
        EXPECT_EQ(observer.seen.size(), 6u);
        handClock = start + milliseconds(280);
        work::report(WorkPhase::Surfels, 1, 10);
        EXPECT_EQ(observer.seen.size(), 7u);
    }
    genesor::detail::setWorkClock(nullptr);
}

// AddressSanitizer reserves far more address space than any limit allows.
TEST(CurrentWork, AReserveTheHostCannotAllocateStopsTheWorkAndTheObjectIsDiscarded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    std::uint64_t mapped = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            mapped = std::stoull(line.substr(7)) * 1024;
    ASSERT_GT(mapped, 0u);

    Scene* scene = Scene::getInstance();
    auto* object = new Object(QStringLiteral("Huge"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object->getSurfelCollection();
    {
        const WorkScope scope(nullptr);
        rlimit tight = before;
        tight.rlim_cur = mapped + (256u << 20); // a quarter of a gibibyte more than is mapped
        ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
        surfels->reserve(100'000'000); // 4.5 GiB
        ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
        EXPECT_EQ(work::failure(), QStringLiteral("the host could not allocate 4.5 GiB for 100000000 surfels"));
        SurfelInterface* surfel = surfels->addSurfel(false);
        scene->setSurfelPosition(surfel, Vector3D(1, 2, 3), false);
        EXPECT_EQ(surfels->getNofSurfels(), 0);
        scene->addObject(object, true, true);
        EXPECT_EQ(scene->getNofObjects(), 0);
    }
    EXPECT_EQ(work::failure(), QString());
#endif
}

// The fill watcher belongs to the work it was given to: it hears the
// collection filled there, and nothing once that work's scope has ended.
TEST(CurrentWork, AFillWatcherHearsItsOwnWorkOnly)
{
    struct Watcher final : SurfelFillWatcher
    {
        std::vector<std::string> heard;
        void reserved(const SurfelCollection&) override { heard.push_back("reserved"); }
        void filled(const SurfelCollection&, std::size_t done) override
        {
            heard.push_back("filled " + std::to_string(done));
        }
        void invalidated(const SurfelCollection&) override { heard.push_back("invalidated"); }
    } watcher;
    {
        const WorkScope scope(nullptr);
        work::watchFilling(&watcher);
        EXPECT_EQ(work::fillWatcher(), &watcher);
        Object object(QStringLiteral("Cloud"), SurfelInterface::BaseSurfel_PropertyDescriptor);
        SurfelCollection* surfels = object.getSurfelCollection();
        surfels->reserve(surfelsBetweenWorkChecks + 1);
        for (int i = 0; i < surfelsBetweenWorkChecks + 1; ++i)
            surfels->addSurfel(false);
        surfels->getFirstSurfel();
    }
    EXPECT_EQ(work::fillWatcher(), nullptr);
    // The reserve moves the room, the walk and the end may change the surfels.
    const std::vector<std::string> expected{"invalidated", "reserved", "filled " + std::to_string(surfelsBetweenWorkChecks),
                                            "invalidated", "invalidated"};
    EXPECT_EQ(watcher.heard, expected);

    Object later(QStringLiteral("Later"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    later.getSurfelCollection()->reserve(10);
    later.getSurfelCollection()->addSurfel(false);
    EXPECT_EQ(watcher.heard, expected);
}

// Host work without progress of its own runs aside while the calling thread
// reports: the job here ends only once the observer has been told twice
// (which would never happen if the job ran on the calling thread), and its
// exception comes back to the caller.
TEST(CurrentWork, WorkRunAsideKeepsTheObserverToldUntilItEndsAndPassesItsExceptionOn)
{
    struct Counting : WorkObserver
    {
        std::atomic<int> reports{0};
        void progress(const WorkStatus& status) override
        {
            EXPECT_EQ(status.phase, WorkPhase::Normals);
            ++reports;
        }
    } observer;
    const WorkScope scope(&observer);
    work::runReporting(WorkPhase::Normals, [&] {
        while (observer.reports < 2)
            std::this_thread::yield();
    });
    EXPECT_GE(observer.reports, 2);
    EXPECT_THROW(work::runReporting(WorkPhase::Normals, [] { throw std::length_error("too many points"); }),
                 std::length_error);
}
