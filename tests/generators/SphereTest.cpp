#include "Normalise.h"
#include "Sphere.h"
#include "SphereTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Subdivision, then the slot's steps from the patches to the kept points.
std::vector<Vector3D> mergedSphere(int level, int scale, int frequency)
{
    Patches patches(level);
    return sphereKeptPoints({level, scale, frequency}, patches.list);
}

} // namespace

TEST(SphereSurface, ScaleZeroGivesSixTimesFourToTheLevelPlusTwoPointsAtRadiusHundred)
{
    const std::pair<int, std::size_t> counts[] = {{1, 26}, {2, 98}, {3, 386}, {4, 1538}};
    for (const auto& [level, count] : counts) {
        const std::vector<Vector3D> kept = mergedSphere(level, 0, 4);
        EXPECT_EQ(kept.size(), count) << "level " << level;
        for (const Vector3D& p : kept)
            EXPECT_NEAR(length(p), 100.0, 1e-4);
    }
}

TEST(SphereSurface, TheDefaultsGive24578Points)
{
    const std::vector<Vector3D> kept = mergedSphere(6, 3, 4);
    EXPECT_EQ(kept.size(), 24578u);
    for (const Vector3D& p : kept) {
        EXPECT_GE(length(p), 97.0 - 1e-4);
        EXPECT_LE(length(p), 103.0 + 1e-4);
    }
}

TEST(SphereSurface, TheMergeKeepsExactlyTheDistinctPointsForAnyBumps)
{
    // Large scales and frequencies split a few cube-edge points in two;
    // whatever the arithmetic gives, the merge keeps one of each distinct value.
    const std::tuple<int, int, int> cases[] = {{3, 0, 1}, {3, 3, 4}, {4, 999, 999}, {3, 150, 7}, {2, 100, 1}};
    for (const auto& [level, scale, frequency] : cases) {
        Patches patches(level);
        SpherePoints cloud = flattenSpherePatches(patches.list);
        displaceSphereByBumps(level, scale, frequency, cloud);
        std::set<std::tuple<float, float, float>> distinct; // float keys: +0 equals -0
        for (const Vector3D& p : cloud.points)
            distinct.insert({p.x, p.y, p.z});
        const std::vector<Vector3D> kept = mergedSphere(level, scale, frequency);
        EXPECT_EQ(kept.size(), distinct.size()) << level << " " << scale << " " << frequency;
        const std::size_t plain = 6 * (std::size_t(1) << (2 * level)) + 2;
        EXPECT_GE(kept.size(), plain);
        EXPECT_LE(kept.size(), plain + 6 * ((std::size_t(1) << level) + 1));
    }
    EXPECT_GT(mergedSphere(4, 999, 999).size(), 6u * 256u + 2u);
}

TEST(SphereSurface, BumpRadiusFollowsTheFixedDoublePrecisionOrderExactly)
{
    const int level = 3, scale = 37, frequency = 5;
    Patches patches(level);
    SpherePoints cloud = flattenSpherePatches(patches.list);
    const SpherePoints before = cloud;
    displaceSphereByBumps(level, scale, frequency, cloud);
    const double s = double(float(scale * 0.01f)), f = frequency, tau = double(6.2831855f);
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const double cu = std::cos(f * double(before.u[i]) * tau);
        const double cv = std::cos(f * double(before.v[i]) * tau);
        const double r = (cu * cv * s + 1) * 100;
        const Vector3D& p = before.points[i];
        ASSERT_EQ(cloud.points[i], Vector3D(float(p.x * r), float(p.y * r), float(p.z * r))) << i;
    }
}

TEST(SphereSurface, FrequencyOneRaisesCornersAndCentresAndLowersEdgeMidpoints)
{
    Patches patches(1);
    SpherePoints cloud = flattenSpherePatches(patches.list);
    const std::vector<float> u = cloud.u, v = cloud.v;
    displaceSphereByBumps(1, 50, 1, cloud);
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const bool edgeMidpoint = (u[i] == 0.5f) != (v[i] == 0.5f);
        EXPECT_NEAR(length(cloud.points[i]), edgeMidpoint ? 50.0 : 150.0, 1e-4) << u[i] << ", " << v[i];
    }
}

TEST(SphereSurface, SortOrdersOnXAndMergeFlagsLaterCopiesAcrossTheWholeRunOfEqualX)
{
    std::vector<Vector3D> points = {{1, 0, 0},  {-2, 5, 5}, {1, 1, 0}, {0.0f, -0.0f, 3}, {1, 0, 0},
                                    {-0.0f, 0.0f, 3}, {1, 0, 1}, {1, 1, 0}, {-2, 5, 5}, {7, 0, 0}};
    std::vector<Vector3D> sorted = points;
    sortSpherePointsOnX(sorted);
    ASSERT_EQ(sorted.size(), points.size());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const Vector3D& a, const Vector3D& b) { return a.x < b.x; }));
    auto order = [](const Vector3D& a, const Vector3D& b) { return bits(a) < bits(b); };
    std::sort(points.begin(), points.end(), order);
    std::vector<Vector3D> again = sorted;
    std::sort(again.begin(), again.end(), order);
    EXPECT_EQ(again, points); // a permutation, every bit kept

    // A hand-made run of equal x where copies are not adjacent.
    const std::vector<Vector3D> run = {{1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {2, 0, 0}};
    std::vector<unsigned char> flags(run.size(), 0);
    flagSphereDuplicates(run, flags);
    EXPECT_EQ(flags, (std::vector<unsigned char>{0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(compactSpherePoints(run, flags), (std::vector<Vector3D>{{1, 0, 0}, {1, 1, 0}, {2, 0, 0}}));

    // +0 and -0 compare equal, so the second zero point is a copy.
    const std::vector<Vector3D> zeros = {{-0.0f, 0.0f, 3}, {0.0f, -0.0f, 3}};
    std::vector<unsigned char> zeroFlags(2, 0);
    flagSphereDuplicates(zeros, zeroFlags);
    EXPECT_EQ(zeroFlags, (std::vector<unsigned char>{0, 1}));
}

TEST(SphereSurface, OrientationNegatesOnlyNormalsWithNegativeDComparedBitForBit)
{
    struct Case
    {
        Vector3D point, normal, expected;
    };
    const Case cases[] = {
        {{100, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {{100, 0, 0}, {-1, 0, 0}, {1, -0.0f, -0.0f}}, // every component negated, zeros too
        {{0, 3, -4}, {0, 0.6f, -0.8f}, {0, 0.6f, -0.8f}},
        {{0, 3, -4}, {0, -0.6f, 0.8f}, {-0.0f, 0.6f, -0.8f}},
        {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}},             // d = 0 exactly: kept
        {{-1, -1, -1}, {0, 0, 0}, {0, 0, 0}},          // d = -0: zero too, kept
        {{0, 0, 0}, {0, -1, 0}, {0, -1, 0}},           // the centre itself
        {{-50, 0, 0}, {1, 0, 0}, {-1, -0.0f, -0.0f}},  // a point mirrored through the centre
        // d is formed in double: 2^-46 - 2^-50 > 0, kept, where products
        // rounded to float would cancel to 0 and leave d = -2^-50.
        {{1 + 0x1p-22f, 0x1p-25f, 1 + 0x1p-23f}, {-1, -0x1p-25f, 1 + 0x1p-23f}, {-1, -0x1p-25f, 1 + 0x1p-23f}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(bits(orientedSphereNormal(cases[i].point, cases[i].normal)), bits(cases[i].expected)) << "case " << i;
}

TEST(SphereSurface, PlacementScalesByOneFifthAfterLiftingZExactly)
{
    EXPECT_EQ(placeSpherePoint({0, 0, 0}), Vector3D(0, 0, 35));
    EXPECT_EQ(placeSpherePoint({100, -100, -175}), Vector3D(20, -20, 0));
    const Vector3D p(1.1f, -7.3f, 12.9f);
    const float z = float(double(p.z) + 175.0);
    EXPECT_EQ(placeSpherePoint(p), Vector3D(float(p.x * double(0.2f)), float(p.y * double(0.2f)), float(z * double(0.2f))));
}

TEST(SphereSurface, TangentAxesAreUnitAndOrthogonalToTheNormalOrZero)
{
    for (const Vector3D& n : {Vector3D(0, 0, 1), Vector3D(0.3f, -0.5f, 0.81f), Vector3D(-1, 0, 0), Vector3D(0, 0, 0)}) {
        Vector3D a, b;
        sphereTangentAxes(n, a, b);
        if (n == Vector3D(0, 0, 0)) {
            EXPECT_EQ(a, n);
            EXPECT_EQ(b, n);
            continue;
        }
        EXPECT_NEAR(length(a), 1, 1e-6);
        EXPECT_NEAR(length(b), 1, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(a, n), 0, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(b, n), 0, 1e-6);
        EXPECT_NEAR(Vector3D::dotProduct(a, b), 0, 1e-6);
    }
}

// The frames of a run, as the slot takes them, are those of each normal alone,
// bit for bit, once the normal is oriented at its point: the host's
// getTwoOrthogonals, each axis then normalised by the plug-in's rule, on the
// processor's widest vector lanes and on the narrow ones alike.
TEST(SphereSurface, TangentAxesOfARunAreThoseOfEachOrientedNormal)
{
    // The zero vector, ties between the shortest axes, -0, subnormal, tiny and
    // huge components, and lengths off 1 beside unit normals.
    std::vector<Vector3D> normals{Vector3D(0, 0, 0),         Vector3D(0, 0, 1),         Vector3D(-1, 0, 0),
                                  Vector3D(1e-30f, 0, 0),    Vector3D(1, 1, 1),         Vector3D(-0.0f, 0, -1),
                                  Vector3D(1e-42f, 1e-42f, 0), Vector3D(1e18f, -1e18f, 1), Vector3D(0.5f, -0.5f, 0.5f),
                                  Vector3D(2, 0, -2)};
    for (int i = 0; normals.size() < 37; ++i) // 37: two whole runs of 16 and part of a third
        normals.push_back(normalised(Vector3D(std::sin(i * 1.3f), std::cos(i * 0.7f), std::sin(i * 2.9f + 1))));
    std::vector<Vector3D> axisOne(normals.size()), axisTwo(normals.size());
    for (const bool wide : {false, true}) {
        std::vector<Vector3D> one(normals.size()), two(normals.size());
        sphereTangentAxesForTesting(wide, normals.data(), normals.size(), one.data(), two.data());
        for (std::size_t k = 0; k < normals.size(); ++k) {
            Vector3D a, b;
            normals[k].getTwoOrthogonals(a, b);
            EXPECT_EQ(bits(one[k]), bits(normalised(a))) << (wide ? "wide " : "narrow ") << k;
            EXPECT_EQ(bits(two[k]), bits(normalised(b))) << (wide ? "wide " : "narrow ") << k;
        }
    }
    sphereTangentAxes(normals.data(), normals.size(), axisOne.data(), axisTwo.data());
    // Points along the normals keep them; points against every other one turn those.
    std::vector<Vector3D> along = normals, mixed = normals;
    for (std::size_t k = 0; k < mixed.size(); k += 2)
        mixed[k] = -mixed[k];
    for (const std::vector<Vector3D>* points : {&along, &mixed}) {
        SCOPED_TRACE(points == &along ? "points along the normals" : "every other point against its normal");
        std::vector<std::vector<Vector3D>> emitted;
        emitSphereSurfels(*points, normals, [&](const Vector3D& p, const Vector3D& n, const Vector3D& a, const Vector3D& b) {
            emitted.push_back({p, n, a, b});
        });
        ASSERT_EQ(emitted.size(), normals.size());
        for (std::size_t k = 0; k < normals.size(); ++k) {
            const Vector3D oriented = orientedSphereNormal((*points)[k], normals[k]);
            EXPECT_EQ(oriented, (points == &mixed && k % 2 == 0) ? -normals[k] : normals[k]) << k;
            Vector3D a, b;
            sphereTangentAxes(oriented, a, b);
            if (points == &along) {
                EXPECT_EQ(axisOne[k], a) << k;
                EXPECT_EQ(axisTwo[k], b) << k;
            }
            EXPECT_EQ(emitted[k], (std::vector<Vector3D>{placeSpherePoint((*points)[k]), oriented, a, b})) << k;
        }
    }
}

TEST(SphereSurface, PeakMemoryGrowsFourfoldPerLevelAndNeverOverflows)
{
    EXPECT_LT(spherePeakBytes(8), 200ull << 20);
    EXPECT_LT(spherePeakBytes(10), 4ull << 30); // fits a 24 GiB machine with room to spare
    for (int level = 2; level <= 20; ++level)
        EXPECT_GT(spherePeakBytes(level), 3 * spherePeakBytes(level - 1)) << level;
    EXPECT_GT(spherePeakBytes(20), 1ull << 50);
    EXPECT_GE(spherePeakBytes(30), spherePeakBytes(20));
}

TEST(SphereSurface, SurfelBoundCoversTheMergedCountsAndFindsWhereAnIntNoLongerCounts)
{
    EXPECT_EQ(sphereSurfelBound(1), 26u + 18u);
    EXPECT_GE(sphereSurfelBound(6), 24578u);
    EXPECT_LE(sphereSurfelBound(14), std::uint64_t(std::numeric_limits<int>::max()));
    EXPECT_GT(sphereSurfelBound(15), std::uint64_t(std::numeric_limits<int>::max()));
    EXPECT_GE(sphereSurfelBound(30), sphereSurfelBound(20));
}

// sphereKeptPoints merges in buckets of x; it must give exactly what the
// single steps give in turn, the order among equal x included.
TEST(SphereSurface, TheKeptPointsAreBitForBitThoseOfTheSingleStepsInTurn)
{
    auto bySteps = [](int level, int scale, int frequency, SpherePoints cloud) {
        displaceSphereByBumps(level, scale, frequency, cloud);
        sortSpherePointsOnX(cloud.points);
        flagSphereDuplicates(cloud.points, cloud.duplicate);
        return compactSpherePoints(cloud.points, cloud.duplicate);
    };
    auto expectSame = [](const std::vector<Vector3D>& a, const std::vector<Vector3D>& b, const std::string& what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3D)), 0) << what;
    };
    const std::tuple<int, int, int> spheres[] = {{5, 3, 4}, {6, 0, 4}, {6, 999, 999}, {5, 150, 7}, {6, 100, 1}, {7, 37, 5}};
    for (const auto& [level, scale, frequency] : spheres) {
        const std::string what = "level " + std::to_string(level) + ", scale " + std::to_string(scale) +
                                 ", frequency " + std::to_string(frequency);
        Patches patches(level), same(level);
        SpherePoints cloud = flattenSpherePatches(patches.list);
        const std::vector<Vector3D> expected = bySteps(level, scale, frequency, cloud);
        expectSame(sphereKeptPoints({level, scale, frequency}, std::move(cloud)), expected, what);
        // The slot's way: the patches' cells instead of their (u, v).
        expectSame(sphereKeptPoints({level, scale, frequency}, flattenSphereCorners(same.list)), expected,
                   what + ", from the cells");
    }

    // From a patch that is not the cell of its place on, every corner is kept
    // with its own (u, v): one patch of another width in the middle of the
    // list, or two cells swapped in the third face.
    struct Broken
    {
        const char* what;
        qsizetype from; // the first patch that is not its place's cell
        void (*breakList)(QList<SpherePatch*>& list, qsizetype from);
    };
    const Broken broken[] = {
        {"a patch that is no cell", 3 * 4096, [](QList<SpherePatch*>& list, qsizetype from) { list[from]->uMax = 0.75f; }},
        {"two cells out of their place", 2 * 4096 + 1234,
         [](QList<SpherePatch*>& list, qsizetype from) { list.swapItemsAt(from, from + 1); }},
    };
    for (const Broken& b : broken) {
        Patches patches(6), same(6);
        for (QList<SpherePatch*>* list : {&patches.list, &same.list})
            b.breakList(*list, b.from);
        SpherePoints cloud = flattenSpherePatches(patches.list);
        const std::vector<Vector3D> expected = bySteps(6, 37, 5, cloud);
        SphereCorners corners = flattenSphereCorners(same.list);
        EXPECT_EQ(corners.u.size(), std::size_t(4 * (6 * 4096 - b.from))) << b.what;
        EXPECT_EQ(corners.points.size(), corners.gridPoints.size() + corners.u.size()) << b.what;
        expectSame(sphereKeptPoints({6, 37, 5}, std::move(corners)), expected, b.what);
    }

    // A cloud that is no sphere: points far beyond the sphere's reach, long
    // runs of equal x whose copies lie apart, +0 and -0, NaN in y and z.
    SpherePoints odd;
    for (int i = 0; i < 40000; ++i) {
        const float x = float(i % 97) * (i % 2 ? 1.0f : -1.0f) * (i % 5 == 0 ? 1e4f : 0.25f);
        const float y = i % 11 == 0 ? (i % 22 == 0 ? 0.0f : -0.0f) : float(i % 13);
        const float z = i % 1009 == 0 ? std::numeric_limits<float>::quiet_NaN() : float(i % 3);
        odd.points.emplace_back(x, y, z);
    }
    // The same point at x = +0, then at x = -0: sorted, the -0 copy comes
    // first and is the one kept.
    for (int i = 0; i < 300; ++i)
        odd.points.emplace_back(i % 2 ? -0.0f : 0.0f, float(i / 2), 7.0f);
    odd.u.assign(odd.points.size(), 0);
    odd.v.assign(odd.points.size(), 0);
    odd.duplicate.assign(odd.points.size(), 0);
    expectSame(sphereKeptPoints({3, 3, 4}, odd), bySteps(3, 3, 4, odd), "a cloud that is no sphere");
    // And one x without a place on the line.
    odd.points[123].x = std::numeric_limits<float>::quiet_NaN();
    expectSame(sphereKeptPoints({3, 3, 4}, odd), bySteps(3, 3, 4, odd), "a NaN x");

    // A bucket that holds only a few points, some of equal x and different y:
    // they keep the order they came in, as the single steps keep it.
    SpherePoints sparse;
    for (int i = 0; i < 20000; ++i)
        sparse.points.emplace_back(-float(i % 1000) / 1000, float(i), 0.0f);
    for (const Vector3D& p : {Vector3D(0.9f, 1, 0), Vector3D(0.8f, 9, 0), Vector3D(0.9f, 2, 0), Vector3D(0.9f, 3, 0)})
        sparse.points.push_back(p);
    sparse.u.assign(sparse.points.size(), 0);
    sparse.v.assign(sparse.points.size(), 0);
    sparse.duplicate.assign(sparse.points.size(), 0);
    const std::vector<Vector3D> sparseExpected = bySteps(3, 3, 4, sparse);
    ASSERT_GT(sparseExpected.back().y, sparseExpected.end()[-2].y); // y 3 after y 2, both displaced
    expectSame(sphereKeptPoints({3, 3, 4}, sparse), sparseExpected, "a nearly empty bucket with equal x");
}

TEST(SpherePatches, PatchesAreSeparateRecordsThatOutliveAndReuseEachOther)
{
    // The pool hands out distinct, non-overlapping records, reuses a deleted
    // one, and starts afresh once all are gone.
    std::vector<std::unique_ptr<SpherePatch>> patches;
    for (int i = 0; i < 1000; ++i)
        patches.push_back(std::make_unique<SpherePatch>(SpherePatch{i, {}, 0, 0, 1, 1}));
    std::vector<const SpherePatch*> addresses;
    for (const auto& patch : patches)
        addresses.push_back(patch.get());
    std::sort(addresses.begin(), addresses.end());
    for (std::size_t i = 1; i < addresses.size(); ++i)
        ASSERT_GE(reinterpret_cast<const char*>(addresses[i]) - reinterpret_cast<const char*>(addresses[i - 1]),
                  std::ptrdiff_t(sizeof(SpherePatch)));
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(patches[std::size_t(i)]->level, i);
    patches.erase(patches.begin() + 10, patches.begin() + 990);
    for (int i = 0; i < 500; ++i)
        patches.push_back(std::make_unique<SpherePatch>(SpherePatch{-i, {}, 0, 0, 1, 1}));
    EXPECT_EQ(patches[5]->level, 5);
    EXPECT_EQ(patches[15]->level, 995);
    EXPECT_EQ(patches.back()->level, -499);
    patches.clear();
    Patches again(2);
    EXPECT_EQ(again.list.size(), 96);
}

TEST(SpherePatches, ThePoolGivesEachBlockBackWithItsLastPatch)
{
    if (const auto probe = std::make_unique<SpherePatch>(); spherePatchMemoryForTesting() == 0)
        GTEST_SKIP() << "each patch is a heap block of its own in this build";
    // Enough patches for several blocks, deleted in the order they were made,
    // as the flattening does: the memory goes back while they are deleted,
    // not only after the last one.
    std::vector<std::unique_ptr<SpherePatch>> patches(1'000'000);
    for (auto& patch : patches)
        patch = std::make_unique<SpherePatch>();
    const std::size_t held = spherePatchMemoryForTesting();
    EXPECT_GE(held, patches.size() * sizeof(SpherePatch));
    for (std::size_t i = 0; i < patches.size() / 2; ++i)
        patches[i].reset();
    EXPECT_LT(spherePatchMemoryForTesting(), held * 2 / 3);
    patches.clear();
    EXPECT_EQ(spherePatchMemoryForTesting(), 0u);
}
