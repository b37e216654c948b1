#include "NeighbourHood.h"

#include "HostCallRecorder.h"

// Within one query, neighbours at equal distance are ordered by index.
#define NANOFLANN_FIRST_MATCH
#include <nanoflann.hpp>

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The caller's points as nanoflann sees them: read in place, never copied.
struct Cloud
{
    const Vector3D* points;
    std::size_t count;

    std::size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(std::uint32_t index, std::size_t dimension) const { return points[index][int(dimension)]; }
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const { return false; }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud, float, std::uint32_t>,
                                                 Cloud, 3, std::uint32_t>;

// A sweep over the cloud's own points in order is recognised after this many
// queries; the rest of the sweep is then computed at once, on every core.
constexpr std::size_t sweepRecognisedAfter = 32;

bool samePoint(const Vector3D& a, const Vector3D& b)
{
    return std::memcmp(&a, &b, sizeof(Vector3D)) == 0;
}

} // namespace

struct NeighbourHood::Impl
{
    Cloud cloud;
    Tree tree;
    unsigned int k = 20;
    unsigned int threads = 0;
    Vector3D source{0, 0, 0};

    // Index of the cloud point that a sweep would query next, and the normals
    // of a recognised sweep from sweepRecognisedAfter on (empty until then).
    std::size_t nextInSweep = 0;
    std::vector<Vector3D> sweepNormals;
    // Scratch of single queries, k entries each.
    std::vector<std::uint32_t> queryIndices;
    std::vector<float> queryDistances;

    Impl(const Vector3D* points, unsigned int count, unsigned int leafSize)
        : cloud{points, count}, tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(std::max(1u, leafSize)))
    {
    }

    // The normal at q: the eigenvector of the smallest eigenvalue of the
    // covariance of q's k nearest neighbours. indices and distances hold k entries.
    Vector3D normalAt(const Vector3D& q, std::uint32_t* indices, float* distances) const
    {
        if (k == 0 || cloud.count == 0)
            return {0, 0, 0};
        const std::size_t found = tree.knnSearch(&q.x, k, indices, distances);
        if (found == 0)
            return {0, 0, 0};
        double cx = 0, cy = 0, cz = 0;
        for (std::size_t i = 0; i < found; ++i) {
            const Vector3D& p = cloud.points[indices[i]];
            cx += p.x;
            cy += p.y;
            cz += p.z;
        }
        const double inverseCount = 1.0 / double(found);
        cx *= inverseCount;
        cy *= inverseCount;
        cz *= inverseCount;
        double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
        for (std::size_t i = 0; i < found; ++i) {
            const Vector3D& p = cloud.points[indices[i]];
            const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
            xx += dx * dx;
            xy += dx * dy;
            xz += dx * dz;
            yy += dy * dy;
            yz += dy * dz;
            zz += dz * dz;
        }
        Eigen::Matrix3d covariance;
        covariance << xx, xy, xz, xy, yy, yz, xz, yz, zz;
        // The closed-form solver: exact enough for a normal, and an order of
        // magnitude faster than the iterative one. Eigenvalues come ascending.
        Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
        solver.computeDirect(covariance, Eigen::ComputeEigenvectors);
        const Eigen::Vector3d normal = solver.eigenvectors().col(0);
        const double length = normal.norm();
        if (!(length > 0))
            return {0, 0, 0};
        const double reciprocal = 1.0 / length;
        return {float(normal.x() * reciprocal), float(normal.y() * reciprocal), float(normal.z() * reciprocal)};
    }

    unsigned int threadCount(std::size_t work) const
    {
        unsigned int wanted = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
        // Below a few thousand points a thread costs more than it saves.
        const std::size_t useful = std::max<std::size_t>(1, work / 4096);
        return unsigned(std::min<std::size_t>(wanted, useful));
    }

    // Normals of the cloud points with index >= from, written to out[index].
    // Points are visited in the tree's leaf order, so that consecutive queries
    // touch the same nodes; every result depends on its point alone.
    void computeFrom(std::size_t from, Vector3D* out) const
    {
        const std::vector<std::uint32_t>& order = tree.vAcc;
        const std::size_t total = order.size();
        auto work = [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint32_t> indices(std::max(1u, k));
            std::vector<float> distances(std::max(1u, k));
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint32_t index = order[i];
                if (index >= from)
                    out[index] = normalAt(cloud.points[index], indices.data(), distances.data());
            }
        };
        const unsigned int count = threadCount(total - std::min(total, from));
        if (count <= 1) {
            work(0, total);
            return;
        }
        std::vector<std::thread> workers;
        workers.reserve(count - 1);
        const std::size_t chunk = (total + count - 1) / count;
        for (unsigned int t = 1; t < count; ++t)
            workers.emplace_back(work, std::min(total, t * chunk), std::min(total, (t + 1) * chunk));
        work(0, std::min(total, chunk));
        for (std::thread& worker : workers)
            worker.join();
    }
};

NeighbourHood::NeighbourHood(const Vector3D* points, unsigned int count, unsigned int leafSize)
{
    GENESOR_RECORD_HOST_CALL("NeighbourHood(%u points, %u)", count, leafSize);
    impl = std::make_unique<Impl>(points, points ? count : 0u, leafSize);
}

NeighbourHood::~NeighbourHood()
{
    GENESOR_RECORD_HOST_CALL("~NeighbourHood()");
}

void NeighbourHood::setNofNeighbours(unsigned int k)
{
    GENESOR_RECORD_HOST_CALL("setNofNeighbours(%u)", k);
    if (k == impl->k)
        return;
    impl->k = k;
    impl->sweepNormals.clear();
    impl->sweepNormals.shrink_to_fit();
    impl->nextInSweep = 0;
}

void NeighbourHood::setSourcePoint(Vector3D point)
{
    GENESOR_RECORD_HOST_CALL("setSourcePoint((%.9g, %.9g, %.9g))", double(point.x), double(point.y), double(point.z));
    impl->source = point;
}

Vector3D NeighbourHood::computeNormal()
{
    GENESOR_RECORD_HOST_CALL("computeNormal()");
    Impl& d = *impl;
    const std::size_t count = d.cloud.count;
    // Follow a sweep over the cloud's points in order; a sweep that starts
    // again at the first point is followed too.
    std::size_t index = count;
    if (d.nextInSweep < count && samePoint(d.source, d.cloud.points[d.nextInSweep]))
        index = d.nextInSweep;
    else if (count > 0 && samePoint(d.source, d.cloud.points[0]))
        index = 0;
    if (index < count) {
        d.nextInSweep = index + 1;
        if (index >= sweepRecognisedAfter) {
            if (d.sweepNormals.empty()) {
                d.sweepNormals.resize(count);
                d.computeFrom(sweepRecognisedAfter, d.sweepNormals.data());
            }
            return d.sweepNormals[index];
        }
    }
    d.queryIndices.resize(std::max(1u, d.k));
    d.queryDistances.resize(std::max(1u, d.k));
    return d.normalAt(d.source, d.queryIndices.data(), d.queryDistances.data());
}

void NeighbourHood::computeNormals(Vector3D* normals)
{
    GENESOR_RECORD_HOST_CALL("computeNormals()");
    impl->computeFrom(0, normals);
}

void NeighbourHood::setNofThreads(unsigned int threads)
{
    GENESOR_RECORD_HOST_CALL("setNofThreads(%u)", threads);
    impl->threads = threads;
}
