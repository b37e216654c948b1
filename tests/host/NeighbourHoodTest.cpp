#include "HostCallRecorder.h"
#include "NeighbourHood.h"

#include <Eigen/Eigenvalues>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A uniform float in [-1, 1) from the generator's raw bits, the same on
// every standard library.
float uniform(std::mt19937& random)
{
    return float(double(random()) / 2147483648.0 - 1.0);
}

// Points near the plane z = 0.3 x - 0.2 y, with noise of the given size.
std::vector<Vector3D> noisyPlane(std::size_t count, float noise, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Vector3D> points(count);
    for (Vector3D& p : points) {
        const float x = 10 * uniform(random), y = 10 * uniform(random);
        p = Vector3D(x, y, 0.3f * x - 0.2f * y + noise * uniform(random));
    }
    return points;
}

std::vector<Vector3D> unitSphere(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Vector3D> points;
    while (points.size() < count) {
        const Vector3D p(uniform(random), uniform(random), uniform(random));
        const double length = std::sqrt(Vector3D::dotProduct(p, p));
        if (length > 0.1 && length <= 1)
            points.emplace_back(float(p.x / length), float(p.y / length), float(p.z / length));
    }
    return points;
}

struct BruteForce
{
    Eigen::Vector3d normal;
    double gap; // second-smallest over smallest eigenvalue: how well the normal is defined
};

// The k nearest points by a linear scan (float distances, ties by index) and
// the least-variance direction of their covariance by Eigen's iterative solver.
BruteForce bruteForceNormal(const std::vector<Vector3D>& points, const Vector3D& q, std::size_t k)
{
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    auto distance = [&](std::size_t i) {
        const float dx = q.x - points[i].x, dy = q.y - points[i].y, dz = q.z - points[i].z;
        return dx * dx + dy * dy + dz * dz;
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    order.resize(std::min(k, order.size()));
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (std::size_t i : order)
        centroid += Eigen::Vector3d(points[i].x, points[i].y, points[i].z);
    centroid /= double(order.size());
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (std::size_t i : order) {
        const Eigen::Vector3d d = Eigen::Vector3d(points[i].x, points[i].y, points[i].z) - centroid;
        covariance += d * d.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
    const Eigen::Vector3d values = solver.eigenvalues();
    return {solver.eigenvectors().col(0), values(1) / std::max(values(0), 1e-300)};
}

std::vector<Vector3D> normalsOneByOne(NeighbourHood& neighbourhood, const std::vector<Vector3D>& points)
{
    std::vector<Vector3D> normals;
    for (const Vector3D& p : points) {
        neighbourhood.setSourcePoint(p);
        normals.push_back(neighbourhood.computeNormal());
    }
    return normals;
}

void expectBitIdentical(const std::vector<Vector3D>& a, const std::vector<Vector3D>& b)
{
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3D)), 0);
}

} // namespace

TEST(NeighbourHood, NormalsMatchABruteForcePrincipalComponentAnalysis)
{
    struct Cloud
    {
        const char* name;
        std::vector<Vector3D> points;
        unsigned int k;
    };
    const Cloud clouds[] = {
        {"noisy plane", noisyPlane(300, 0.05f, 7), 20},
        {"sphere", unitSphere(400, 11), 12},
        {"tiny plane, k above the count", noisyPlane(5, 0.01f, 3), 20},
        {"blob", unitSphere(200, 5), 8},
    };
    for (const Cloud& cloud : clouds) {
        NeighbourHood neighbourhood(cloud.points.data(), unsigned(cloud.points.size()), 4);
        neighbourhood.setNofNeighbours(cloud.k);
        std::size_t compared = 0;
        for (const Vector3D& q : cloud.points) {
            neighbourhood.setSourcePoint(q);
            const Vector3D n = neighbourhood.computeNormal();
            EXPECT_NEAR(std::sqrt(Vector3D::dotProduct(n, n)), 1.0, 1e-6) << cloud.name;
            const BruteForce expected = bruteForceNormal(cloud.points, q, cloud.k);
            if (expected.gap < 1.5)
                continue; // no direction of least variance to speak of
            ++compared;
            const double cosine = std::fabs(expected.normal.dot(Eigen::Vector3d(n.x, n.y, n.z)));
            EXPECT_GT(cosine, 1 - 1e-6) << cloud.name;
        }
        EXPECT_GT(compared, cloud.points.size() / 2) << cloud.name;
    }
}

TEST(NeighbourHood, ANoisyPlaneGivesThePlaneNormal)
{
    const std::vector<Vector3D> points = noisyPlane(2000, 0.01f, 1);
    NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
    neighbourhood.setNofNeighbours(20);
    const Eigen::Vector3d expected = Eigen::Vector3d(-0.3, 0.2, 1).normalized();
    for (const Vector3D& n : normalsOneByOne(neighbourhood, points))
        EXPECT_GT(std::fabs(expected.dot(Eigen::Vector3d(n.x, n.y, n.z))), std::cos(2.0 * M_PI / 180));
}

TEST(NeighbourHood, ResultsAreBitIdenticalForAnyThreadCountQueryOrderAndRun)
{
    // In random order, and sorted on x as the sphere hands its points over:
    // then a sweep's first normals are handed out while the workers still
    // compute the later ones.
    std::vector<Vector3D> sorted = unitSphere(60000, 7);
    std::sort(sorted.begin(), sorted.end(), [](const Vector3D& a, const Vector3D& b) { return a.x < b.x; });
    // And two spheres whose spacings differ a hundredfold, so that a thread
    // meets leaves of the one after leaves of the other.
    std::vector<Vector3D> twoScales = unitSphere(6000, 3);
    for (const Vector3D& p : unitSphere(6000, 5))
        twoScales.emplace_back(0.01f * p.x + 2, 0.01f * p.y, 0.01f * p.z);
    for (const std::vector<Vector3D>& points : {unitSphere(12000, 42), sorted, twoScales}) {
        NeighbourHood reference(points.data(), unsigned(points.size()), 10, 1);
        reference.setNofNeighbours(20);
        std::vector<Vector3D> oneThread(points.size());
        reference.computeNormals(oneThread.data());

        for (unsigned int threads : {0u, 3u, 16u}) {
            NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
            neighbourhood.setNofNeighbours(20);
            neighbourhood.setNofThreads(threads);
            std::vector<Vector3D> batch(points.size());
            neighbourhood.computeNormals(batch.data());
            expectBitIdentical(batch, oneThread);
            // A sweep in order, as the sphere runs it, and again from the start.
            expectBitIdentical(normalsOneByOne(neighbourhood, points), oneThread);
            expectBitIdentical(normalsOneByOne(neighbourhood, points), oneThread);
            // A sweep left halfway for a query of a far point, then taken up again.
            std::vector<Vector3D> detour;
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (i == points.size() / 2) {
                    neighbourhood.setSourcePoint(points.back());
                    EXPECT_EQ(neighbourhood.computeNormal(), oneThread.back());
                }
                neighbourhood.setSourcePoint(points[i]);
                detour.push_back(neighbourhood.computeNormal());
            }
            expectBitIdentical(detour, oneThread);
        }

        // Queries out of order, each answered on its own.
        std::vector<Vector3D> reversed(points.rbegin(), points.rend());
        std::vector<Vector3D> expected(oneThread.rbegin(), oneThread.rend());
        expectBitIdentical(normalsOneByOne(reference, reversed), expected);
    }
}

TEST(NeighbourHood, AnEstimatorLeftInTheMiddleOfASweepGoesSafelyAndTheNextOneIsExact)
{
    // The workers still compute the sweep's later normals when the estimator
    // goes: they must stop before its arrays do (AddressSanitizer sees it).
    std::vector<Vector3D> points = unitSphere(300000, 3);
    std::sort(points.begin(), points.end(), [](const Vector3D& a, const Vector3D& b) { return a.x < b.x; });
    for (int left = 0; left < 3; ++left) {
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
        for (std::size_t i = 0; i < 1000; ++i) {
            neighbourhood.setSourcePoint(points[i]);
            neighbourhood.computeNormal();
        }
    }
    const std::vector<Vector3D> few(points.begin(), points.begin() + 3000);
    NeighbourHood reference(few.data(), unsigned(few.size()), 10, 1);
    std::vector<Vector3D> expected(few.size());
    reference.computeNormals(expected.data());
    NeighbourHood next(few.data(), unsigned(few.size()), 10);
    expectBitIdentical(normalsOneByOne(next, few), expected);
}

TEST(NeighbourHood, TiedDistancesOnAGridGiveTheSameNeighboursHoweverTheyAreSearched)
{
    // On an integer grid most k-th distances are shared by several points:
    // the batch and the single query must still pick the same ones.
    std::vector<Vector3D> points;
    for (int i = 0; i < 80; ++i)
        for (int j = 0; j < 80; ++j)
            points.emplace_back(float(i), float(j), float((i * j) % 3));
    for (unsigned int k : {4u, 9u, 20u}) {
        NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
        neighbourhood.setNofNeighbours(k);
        std::vector<Vector3D> batch(points.size());
        neighbourhood.computeNormals(batch.data());
        std::vector<Vector3D> single;
        for (std::size_t i = points.size(); i-- > 0;) {
            neighbourhood.setSourcePoint(points[i]);
            single.push_back(neighbourhood.computeNormal());
        }
        std::reverse(single.begin(), single.end());
        expectBitIdentical(batch, single);
    }
}

TEST(NeighbourHood, ANewNeighbourCountIsHonouredMidSweep)
{
    const std::vector<Vector3D> points = unitSphere(5000, 8);
    NeighbourHood neighbourhood(points.data(), unsigned(points.size()), 10);
    neighbourhood.setNofNeighbours(20);
    const std::vector<Vector3D> twenty = normalsOneByOne(neighbourhood, points);
    neighbourhood.setNofNeighbours(6);
    const std::vector<Vector3D> six = normalsOneByOne(neighbourhood, points);
    NeighbourHood fresh(points.data(), unsigned(points.size()), 10);
    fresh.setNofNeighbours(6);
    std::vector<Vector3D> batch(points.size());
    fresh.computeNormals(batch.data());
    expectBitIdentical(six, batch);
    EXPECT_NE(std::memcmp(six.data(), twenty.data(), six.size() * sizeof(Vector3D)), 0);
}

TEST(NeighbourHood, DegenerateCloudsGiveZeroOrSomeUnitNormalWithoutFailing)
{
    NeighbourHood empty(nullptr, 0, 10);
    empty.setSourcePoint({1, 2, 3});
    EXPECT_EQ(empty.computeNormal(), Vector3D(0, 0, 0));

    const std::vector<Vector3D> same(7, Vector3D(1, 1, 1));
    NeighbourHood coincident(same.data(), unsigned(same.size()), 10);
    coincident.setSourcePoint({1, 1, 1});
    const Vector3D n = coincident.computeNormal();
    EXPECT_NEAR(std::sqrt(Vector3D::dotProduct(n, n)), 1.0, 1e-6);

    coincident.setNofNeighbours(0);
    EXPECT_EQ(coincident.computeNormal(), Vector3D(0, 0, 0));
}

TEST(NeighbourHood, RecordsItsHostCalls)
{
    std::vector<std::string> calls;
    setHostCallRecorder([&](const std::string& call) { calls.push_back(call); });
    {
        const Vector3D points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        NeighbourHood neighbourhood(points, 3, 10);
        neighbourhood.setNofNeighbours(20);
        neighbourhood.setSourcePoint(points[1]);
        neighbourhood.computeNormal();
    }
    setHostCallRecorder({});
    EXPECT_EQ(calls, (std::vector<std::string>{"NeighbourHood(3 points, 10)", "setNofNeighbours(20)",
                                               "setSourcePoint((1, 0, 0))", "computeNormal()", "~NeighbourHood()"}));
}

TEST(NeighbourHood, CloudsTooLargeForAFloatsSquaredDistanceGiveZeroOrUnitNormalsByEitherPath)
{
    // Around 1e19 squared distances overflow a float: the searches find fewer
    // than k points at a measurable distance, and must not read past them.
    struct Cloud
    {
        const char* name;
        std::vector<Vector3D> points;
    };
    std::vector<Vector3D> mixed = unitSphere(6000, 3);
    for (std::size_t i = 0; i < mixed.size(); i += 7)
        mixed[i] = mixed[i] * (i % 2 ? 3e19f : -1e22f);
    std::vector<Vector3D> huge = unitSphere(5000, 4);
    for (Vector3D& p : huge)
        p = p * 2e20f;
    const Cloud clouds[] = {{"a sphere of radius 2e20", huge}, {"every seventh point far out", mixed},
                            {"a few points at 1e30", {{1e30f, 0, 0}, {0, 1e30f, 0}, {0, 0, 1e30f}, {-1e30f, 0, 0}}}};
    for (const Cloud& cloud : clouds) {
        NeighbourHood reference(cloud.points.data(), unsigned(cloud.points.size()), 10, 1);
        reference.setNofNeighbours(20);
        std::vector<Vector3D> expected(cloud.points.size());
        reference.computeNormals(expected.data());
        std::size_t zeros = 0;
        for (const Vector3D& n : expected) {
            const double length = std::sqrt(Vector3D::dotProduct(n, n));
            zeros += length == 0 ? 1 : 0;
            ASSERT_TRUE(length == 0 || std::fabs(length - 1) < 1e-6) << cloud.name;
        }
        EXPECT_GT(zeros, 0u) << cloud.name;
        // One by one in reverse, and as a sweep on many threads: the same bits.
        std::vector<Vector3D> reversed(cloud.points.rbegin(), cloud.points.rend());
        std::vector<Vector3D> single = normalsOneByOne(reference, reversed);
        std::reverse(single.begin(), single.end());
        expectBitIdentical(single, expected);
        NeighbourHood swept(cloud.points.data(), unsigned(cloud.points.size()), 10, 8);
        swept.setNofNeighbours(20);
        expectBitIdentical(normalsOneByOne(swept, cloud.points), expected);
    }
    // Finite, well-spread points among the far ones keep their unit normals.
    NeighbourHood neighbourhood(mixed.data(), unsigned(mixed.size()), 10);
    neighbourhood.setNofNeighbours(20);
    neighbourhood.setSourcePoint(mixed[1]);
    const Vector3D n = neighbourhood.computeNormal();
    EXPECT_NEAR(std::sqrt(Vector3D::dotProduct(n, n)), 1.0, 1e-6);
}

TEST(NeighbourHood, PointsWithNaNOrInfiniteCoordinatesAreNoOnesNeighbourAndHaveZeroNormals)
{
    // The others' normals are those of the cloud without them, bit for bit,
    // whichever way they are asked for. Half of all coordinates NaN, with
    // leaves of one point, made the trees' build recurse until the stack ran out.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Cloud
    {
        const char* name;
        unsigned int leafSize;
        int every;                   // every that many coordinates in a row is special
        std::vector<float> specials; // taken in turn
    };
    const Cloud clouds[] = {
        {"every second coordinate NaN, leaves of one", 1, 2, {nan}},
        {"every second coordinate NaN or +inf", 10, 2, {nan, inf}},
        {"every fifth coordinate NaN, +inf or -inf", 10, 5, {nan, inf, -inf}},
        {"every coordinate NaN", 10, 1, {nan}},
    };
    for (const Cloud& cloud : clouds) {
        std::vector<Vector3D> points = unitSphere(400, 2);
        std::vector<Vector3D> finite;
        std::vector<bool> special(points.size(), false);
        for (std::size_t i = 0; i < points.size(); ++i) {
            for (int d = 0; d < 3; ++d)
                if ((3 * i + std::size_t(d)) % std::size_t(cloud.every) == 0) {
                    points[i][d] = cloud.specials[(i + std::size_t(d)) % cloud.specials.size()];
                    special[i] = true;
                }
            if (!special[i])
                finite.push_back(points[i]);
        }
        NeighbourHood alone(finite.data(), unsigned(finite.size()), cloud.leafSize, 1);
        alone.setNofNeighbours(20);
        const std::vector<Vector3D> finiteNormals = normalsOneByOne(alone, finite);
        std::vector<Vector3D> expected;
        for (std::size_t i = 0, f = 0; i < points.size(); ++i)
            expected.push_back(special[i] ? Vector3D(0, 0, 0) : finiteNormals[f++]);

        NeighbourHood one(points.data(), unsigned(points.size()), cloud.leafSize, 1);
        one.setNofNeighbours(20);
        std::vector<Vector3D> reversed(points.rbegin(), points.rend());
        std::vector<Vector3D> single = normalsOneByOne(one, reversed);
        std::reverse(single.begin(), single.end());
        SCOPED_TRACE(cloud.name);
        expectBitIdentical(single, expected);
        NeighbourHood swept(points.data(), unsigned(points.size()), cloud.leafSize, 8);
        swept.setNofNeighbours(20);
        expectBitIdentical(normalsOneByOne(swept, points), expected);
        std::vector<Vector3D> all(points.size(), Vector3D(1, 1, 1));
        swept.computeNormals(all.data());
        expectBitIdentical(all, expected);
    }
}

TEST(NeighbourHood, AnyMixOfOrdinarySpecialAndRepeatedCoordinatesGivesZeroOrUnitNormals)
{
    // Small clouds in which any coordinate may be NaN, infinite, far out or
    // a repeated value, with leaves of one, two and ten points.
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e30f, 0.0f, -0.0f, 1.0f};
    std::mt19937 random(17);
    for (int cloud = 0; cloud < 600; ++cloud) {
        const std::size_t count = 20 + random() % 400;
        const std::uint32_t rate = 1 + random() % 6;           // one coordinate in about that many is special
        const std::uint32_t kinds = 1 + random() % std::size(specials); // drawn from the first kinds
        std::vector<Vector3D> points = unitSphere(count, std::uint32_t(cloud));
        for (Vector3D& p : points)
            for (int d = 0; d < 3; ++d)
                if (random() % rate == 0)
                    p[d] = specials[random() % kinds];
        const unsigned int leafSizes[] = {1, 2, 10};
        const unsigned int leafSize = leafSizes[cloud % 3];
        NeighbourHood neighbourhood(points.data(), unsigned(count), leafSize, 1 + unsigned(random() % 4));
        neighbourhood.setNofNeighbours(1 + unsigned(random() % 25));
        for (const Vector3D& n : normalsOneByOne(neighbourhood, points)) {
            const double length = std::sqrt(Vector3D::dotProduct(n, n));
            ASSERT_TRUE(length == 0 || std::fabs(length - 1) < 1e-6) << "cloud " << cloud << ": " << length;
        }
    }
}

// With threads refused by the system (a process limit of the user), the
// estimator runs on those that start, or on the calling thread alone, with
// the same results. Root ignores the limit, so as root the check runs as the
// user nobody, in a child process.
TEST(NeighbourHood, WhenTheSystemRefusesThreadsTheResultsAreTheSame)
{
    const std::vector<Vector3D> points = unitSphere(40000, 17);
    NeighbourHood reference(points.data(), unsigned(points.size()), 10, 1);
    reference.setNofNeighbours(20);
    std::vector<Vector3D> expected(points.size());
    reference.computeNormals(expected.data());

    enum : int { same = 0, differ = 1, cannotLimit = 77 };
    for (rlim_t extraThreads : {rlim_t(0), rlim_t(3)}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // In the child nothing may reach the test's output or its leak check: only the exit status counts.
            if (geteuid() == 0) {
                const passwd* nobody = getpwnam("nobody");
                const uid_t uid = nobody ? nobody->pw_uid : 65534;
                if (setgroups(0, nullptr) != 0 || setgid(nobody ? nobody->pw_gid : 65534) != 0 || setuid(uid) != 0)
                    _exit(cannotLimit);
            }
            const rlimit limit{1 + extraThreads, 1 + extraThreads};
            if (setrlimit(RLIMIT_NPROC, &limit) != 0)
                _exit(cannotLimit);
            // The limit must bite: one thread too many is refused.
            std::vector<std::thread> probes;
            bool refused = false;
            try {
                for (rlim_t t = 0; t <= extraThreads; ++t)
                    probes.emplace_back([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
            } catch (const std::system_error&) {
                refused = true;
            }
            for (std::thread& probe : probes)
                probe.join();
            if (!refused)
                _exit(cannotLimit);
            for (unsigned int threads : {0u, 8u}) {
                NeighbourHood limited(points.data(), unsigned(points.size()), 10, threads);
                limited.setNofNeighbours(20);
                std::vector<Vector3D> batch(points.size());
                limited.computeNormals(batch.data());
                if (std::memcmp(batch.data(), expected.data(), batch.size() * sizeof(Vector3D)) != 0)
                    _exit(differ);
                std::vector<Vector3D> swept;
                for (const Vector3D& p : points) {
                    limited.setSourcePoint(p);
                    swept.push_back(limited.computeNormal());
                }
                if (std::memcmp(swept.data(), expected.data(), swept.size() * sizeof(Vector3D)) != 0)
                    _exit(differ);
            }
            _exit(same);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        if (WEXITSTATUS(status) == cannotLimit)
            GTEST_SKIP() << "this machine lets no process limit of the user refuse a thread";
        EXPECT_EQ(WEXITSTATUS(status), int(same)) << "with " << extraThreads << " threads allowed";
    }
}
