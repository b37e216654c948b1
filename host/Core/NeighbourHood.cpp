#include "NeighbourHood.h"

#include "CurrentWork.h"
#include "HostCallRecorder.h"
#include "estimator/NeighbourSearch.h"
#include "estimator/NeighbourSweep.h"
#include "workers/WorkerPool.h"
#include "estimator/NormalFit.h"
#include "estimator/NormalOrientation.h"
#include "WorkStop.h"

#include <algorithm>

// The estimator's parts, in estimator/: the cloud's order, the trees and
// searches over it, the fit of a normal, and the work over many points (the
// sweep among it); workers/ shares work among threads.
struct NeighbourHood::Impl
{
    Impl(const Vector3D* points, std::size_t count, unsigned int leafSize, unsigned int threads_)
        : threads(threads_), search(points, count, leafSize, workers::threadCount(threads_, count)),
          sweep(points, count)
    {
    }

    std::size_t wanted() const { return std::min<std::size_t>(k, search.size()); }
    // The normal at source by the sweep's start or a search of its own: what
    // computeNormal does when no running sweep has it.
    [[gnu::noinline]] Vector3D searchedNormal();

    unsigned int threads;
    estimator::NeighbourSearch search;
    estimator::SweepFollower sweep;
    unsigned int k = 20;
    Vector3D source{0, 0, 0};
    estimator::Scratch queryScratch;
};

// The estimator over the points, or over none once the work has stopped or
// when its trees cannot be allocated: an entry point of the host lets no
// exception through to its caller, it stops the work instead.
std::unique_ptr<NeighbourHood::Impl> NeighbourHood::makeImpl(const Vector3D* points, unsigned int count,
                                                             unsigned int leafSize, unsigned int threads)
{
    // The memory of an estimator given back in the background is free again
    // before this one takes any.
    workers::waitForBackground();
    if (points && count > 0 && !work::stopped()) {
        try {
            // Ordering a large cloud and building its trees takes a while:
            // the calling thread keeps the work's display alive meanwhile.
            constexpr unsigned int setUpAsideFrom = 1 << 16;
            if (count < setUpAsideFrom)
                return std::make_unique<Impl>(points, count, leafSize, threads);
            std::unique_ptr<Impl> made;
            work::runReporting(WorkPhase::Normals, [&] { made = std::make_unique<Impl>(points, count, leafSize, threads); });
            return made;
        } catch (const work::detail::Stopped&) {
            // Cancelled during the set-up: the estimator over no points answers every query at once.
        } catch (const std::exception& failure) {
            work::fail(QStringLiteral("the normal estimator could not be set up for %1 points (%2)")
                           .arg(count)
                           .arg(QString::fromLocal8Bit(failure.what())));
        }
    }
    return std::make_unique<Impl>(points, 0u, leafSize, threads);
}

NeighbourHood::NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize)
{
    GENESOR_RECORD_HOST_CALL("NeighbourHood(%u points, %u)", count, leafSize);
    work::report(WorkPhase::Normals, 0, 0); // ordering the points and building the trees
    // After a cancel no tree is built: every later query returns at once.
    impl = makeImpl(points, count, leafSize, 0u);
}

NeighbourHood::NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize, unsigned int threads)
{
    GENESOR_RECORD_HOST_CALL("NeighbourHood(%u points, %u, %u threads)", count, leafSize, threads);
    work::report(WorkPhase::Normals, 0, 0);
    impl = makeImpl(points, count, leafSize, threads);
}

NeighbourHood::~NeighbourHood()
{
    GENESOR_RECORD_HOST_CALL("~NeighbourHood()");
    // A sweep left unfinished stops first: its workers would go on with
    // normals no one asks for.
    impl->sweep.stop();
    // Unmapping a large cloud's memory is slow: a worker does it, and the next
    // estimator or large reserve waits for it, so that memory never piles up.
    // If handing it over fails to allocate, the memory goes back here.
    constexpr std::size_t releasedInBackgroundFrom = 1 << 16;
    if (impl->search.size() >= releasedInBackgroundFrom) {
        try {
            workers::runInBackground(
                [released = std::shared_ptr<Impl>(std::move(impl))]() mutable { released.reset(); });
        } catch (...) {
        }
    }
}

void NeighbourHood::setNofNeighbours(unsigned int k)
{
    GENESOR_RECORD_HOST_CALL("setNofNeighbours(%u)", k);
    if (k == impl->k)
        return;
    impl->k = k;
    impl->sweep.forget();
}

void NeighbourHood::setSourcePoint(Vector3D point)
{
    GENESOR_RECORD_HOST_CALL("setSourcePoint((%.9g, %.9g, %.9g))", double(point.x), double(point.y), double(point.z));
    impl->source = point;
}

Vector3D NeighbourHood::computeNormal()
{
    GENESOR_RECORD_HOST_CALL("computeNormal()");
    if (work::detail::stoppedQuickly())
        return {0, 0, 0}; // cancelled: no search
    // A sweep takes this step once per point, millions of times: kept to a
    // few instructions, without the frame of the searches below.
    if (const Vector3D* swept = impl->sweep.step(impl->source))
        return *swept; // computed with the rest of the sweep
    return impl->searchedNormal();
}

Vector3D NeighbourHood::Impl::searchedNormal()
{
    const std::size_t n = wanted();
    try {
        // A cancel during the sweep drops its normals and gives this query none,
        // so that none is handed out once the stop is cleared.
        const Vector3D* swept = sweep.follow(source, search, n, threads);
        if (work::stopped()) {
            sweep.forget();
            return {0, 0, 0};
        }
        if (swept)
            return *swept;
        if (n == 0)
            return {0, 0, 0};
        search.nearest(source, n, queryScratch);
        if (queryScratch.neighbours.size() < n)
            return {0, 0, 0}; // too far apart for a float to measure
        return estimator::fitNormal(search.cloud().points.data(), queryScratch.neighbours);
    } catch (const std::exception& failure) {
        work::fail(QStringLiteral("the normal estimator failed (%1)").arg(QString::fromLocal8Bit(failure.what())));
        sweep.forget(); // none of a failed sweep's normals is handed out
        return {0, 0, 0};
    }
}

void NeighbourHood::computeNormals(Vector3D* normals)
{
    GENESOR_RECORD_HOST_CALL("computeNormals()");
    try {
        estimator::computeAllNormals(impl->search, impl->wanted(), impl->threads, normals);
    } catch (const std::exception& failure) {
        work::fail(QStringLiteral("the normal estimator failed (%1)").arg(QString::fromLocal8Bit(failure.what())));
        // No normal of a failed estimate is handed out, even one already computed.
        std::fill_n(normals, impl->search.size(), Vector3D(0, 0, 0));
    }
}

void NeighbourHood::computeConsistentNormals(Vector3D* normals)
{
    GENESOR_RECORD_HOST_CALL("computeConsistentNormals()");
    try {
        // The graph is made of the neighbours that fixed the normals.
        const std::size_t n = impl->wanted();
        memory::FreshArray<std::uint32_t> neighbours(impl->search.size() * n);
        estimator::computeAllNormals(impl->search, n, impl->threads, normals, neighbours.data());
        if (work::stopped())
            return;
        work::report(WorkPhase::Busy, 0, 0);
        // The points in the caller's order from the estimator's own copy: normals may be the caller's points.
        const estimator::OrderedCloud& cloud = impl->search.cloud();
        memory::FreshArray<Vector3D> points(cloud.points.size());
        for (std::size_t i = 0; i < cloud.points.size(); ++i)
            points[cloud.callerIndex[i]] = cloud.points[i];
        estimator::OrientationScratch scratch;
        estimator::orientConsistently(points.data(), cloud.points.size(), neighbours.data(), n, impl->threads, normals,
                                      scratch);
    } catch (const std::exception& failure) {
        work::fail(QStringLiteral("the normal estimator failed (%1)").arg(QString::fromLocal8Bit(failure.what())));
        std::fill_n(normals, impl->search.size(), Vector3D(0, 0, 0));
    }
}

void NeighbourHood::setNofThreads(unsigned int threads)
{
    GENESOR_RECORD_HOST_CALL("setNofThreads(%u)", threads);
    impl->threads = threads;
}
