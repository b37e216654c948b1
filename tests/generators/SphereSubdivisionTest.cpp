// The subdivision of the cube's faces into patches and their flattening
// into corners (generators/SphereSubdivision.cpp).

#include "Normalise.h"
#include "Sphere.h"
#include "SphereTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

TEST(SpherePatches, InitialCornersAreExactlyPlusOrMinusOneOverRootThree)
{
    Patches patches(0);
    ASSERT_EQ(patches.list.size(), 6);
    // Computed in double and rounded to float once, so the corners can be compared for equality
    // instead of within a tolerance.
    const float c = float(1.0 / std::sqrt(3.0));
    for (const SpherePatch* patch : patches.list) {
        EXPECT_EQ(patch->level, 0);
        EXPECT_EQ(std::tie(patch->uMin, patch->vMin, patch->uMax, patch->vMax), std::make_tuple(0.f, 0.f, 1.f, 1.f));
        for (const Vector3D& corner : patch->corners)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(std::fabs(corner[i]), c);
    }
    // z = +1 face, corner 1 is (-1, 1, 1); x = -1 face, corner 3 is (-1, 1, -1).
    EXPECT_EQ(patches.list[0]->corners[1], Vector3D(-c, c, c));
    EXPECT_EQ(patches.list[5]->corners[3], Vector3D(-c, c, -c));
}

TEST(SpherePatches, LevelOneHasTwentyFourPatchesOnCornersEdgeMidpointsAndFaceCentres)
{
    Patches patches(1);
    ASSERT_EQ(patches.list.size(), 24);
    // Keyed on the bits, so a point shared by several patches counts once only if each of them
    // computed it identically, the sign of a zero included. The 24 * 4 = 96 corners must collapse
    // to 8 + 12 + 6 = 26.
    std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> distinct;
    int nonZeroCounts[4] = {};
    for (const SpherePatch* patch : patches.list) {
        // The level counts the splits still to come: patches that start at 1 end at 0.
        EXPECT_EQ(patch->level, 0);
        for (const Vector3D& p : patch->corners) {
            EXPECT_NEAR(length(p), 1.0, 1e-7);
            if (!distinct.insert(bits(p)).second)
                continue;
            // A cube corner has three equal non-zero components, an edge
            // midpoint two and a face centre one.
            int nonZero = 0;
            for (int i = 0; i < 3; ++i)
                nonZero += p[i] != 0 ? 1 : 0;
            ++nonZeroCounts[nonZero];
            // On the unit sphere n equal components each measure 1/sqrt(n), for example 0.7071 for
            // the two of an edge midpoint.
            const double expected = 1.0 / std::sqrt(double(nonZero));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(std::fabs(p[i]), p[i] != 0 ? expected : 0.0, 1e-7);
        }
    }
    EXPECT_EQ(distinct.size(), 26u);
    EXPECT_EQ(nonZeroCounts[3], 8);
    EXPECT_EQ(nonZeroCounts[2], 12);
    EXPECT_EQ(nonZeroCounts[1], 6);
}

TEST(SpherePatches, OneSplitGivesTheChildCornersAndRectanglesInOrder)
{
    QList<SpherePatch*> list;
    appendInitialSpherePatches(1, list);
    // Copied by value, because after the split the list holds the children in the parents' place.
    const SpherePatch parent = *list.first();
    subdivideSpherePatches(list);
    ASSERT_EQ(list.size(), 24);
    const Vector3D* c = parent.corners;
    // Read back from the children instead of computed, so the table below tests that neighbouring
    // children share these points. The values of centre and m01 are checked separately further
    // down.
    const Vector3D m01 = list[0]->corners[1], m30 = list[0]->corners[3], centre = list[0]->corners[2];
    const Vector3D m12 = list[1]->corners[2], m23 = list[2]->corners[3];
    struct Child
    {
        Vector3D corners[4];
        float rectangle[4];
    };
    // The children follow the parent's corner order, and child k keeps the parent's corner k at
    // its own index k. Rectangles are uMin, vMin, uMax, vMax.
    const Child expected[4] = {
        {{c[0], m01, centre, m30}, {0, 0, 0.5f, 0.5f}},
        {{m01, c[1], m12, centre}, {0.5f, 0, 1, 0.5f}},
        {{centre, m12, c[2], m23}, {0.5f, 0.5f, 1, 1}},
        {{m30, centre, m23, c[3]}, {0, 0.5f, 0.5f, 1}},
    };
    for (int k = 0; k < 4; ++k) {
        const SpherePatch& child = *list[k];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(child.corners[i], expected[k].corners[i]) << "child " << k + 1 << " corner " << i;
        EXPECT_EQ(std::tie(child.uMin, child.vMin, child.uMax, child.vMax),
                  std::tie(expected[k].rectangle[0], expected[k].rectangle[1], expected[k].rectangle[2],
                           expected[k].rectangle[3]));
    }
    // The z = +1 face's centre: x and y exactly 0, z within one unit in the last place of 1.
    EXPECT_EQ(centre.x, 0.0f);
    EXPECT_EQ(centre.y, 0.0f);
    EXPECT_LE(std::fabs(centre.z - 1.0f), std::nextafter(1.0f, 2.0f) - 1.0f);
    // The midpoints sit on the unit sphere halfway along the parent's edges.
    EXPECT_EQ(m01, Vector3D(0, float(1 / std::sqrt(2.0)), float(1 / std::sqrt(2.0))));
    // The y = +1 face comes next; it shares the cube edge from (1, 1, 1) to
    // (-1, 1, 1) and computes its midpoint bit-identically.
    EXPECT_EQ(list[4]->corners[0], c[0]);
    // Entry 4 is the first child of the second face, as each face yields four. Bits are compared
    // because == would let +0 pass for -0.
    EXPECT_EQ(bits(list[4]->corners[1]), bits(m01));
    qDeleteAll(list);
}

TEST(SpherePatches, SplitPointsOfARunAreTheNormalisedSumsOfTheirCorners)
{
    // Sums that are zero, of length 1 and a few units in the last place off it
    // (where normalised() looks its reciprocal up), tiny, subnormal and huge,
    // beside the patches of a real subdivision.
    const float nearHalf = std::nextafter(0.5f, 1.0f);
    // In the first patch c0 + c1 and the centre sum are zero. In the second c0 + c1 is exactly 1,
    // while c2 + c3 is twice nearHalf, 1 + 2^-23, the next float above 1. The last has sums near
    // 3e38, whose squares no float can hold.
    std::vector<SpherePatch> patches{
        {1, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, 0, 0, 1, 1},
        {1, {{0.5f, 0, 0}, {0.5f, 0, 0}, {0, nearHalf, 0}, {0, nearHalf, 0}}, 0, 0, 1, 1},
        {1, {{1e-30f, 0, 0}, {1e-42f, 1e-42f, 0}, {0, 0, -0.0f}, {-0.0f, 0, 0}}, 0, 0, 1, 1},
        {1, {{1e18f, -1e18f, 1}, {3e38f, 0, 0}, {0, 3e38f, 0}, {1, 2, 3}}, 0, 0, 1, 1},
    };
    Patches level3(3);
    // Level 3 has 6 * 64 = 384 patches; the 33 taken here reach index 160, so they come from the
    // first three faces.
    for (qsizetype k = 0; patches.size() < 37; k += 5) // 37: two whole runs of 16 and part of a third
        patches.push_back(*level3.list[k]);
    std::vector<const SpherePatch*> parents;
    // Pointers are taken only once the vector has stopped growing, since a push_back may move its
    // elements.
    for (const SpherePatch& patch : patches)
        parents.push_back(&patch);
    // Both vector widths must match the one-at-a-time normalised() bit for bit, so the resulting
    // points do not depend on the processor.
    for (const bool wide : {false, true}) {
        std::vector<SphereSplitPoints> split(parents.size());
        sphereSplitPointsForTesting(wide, parents.data(), parents.size(), split.data());
        for (std::size_t k = 0; k < parents.size(); ++k) {
            const Vector3D* c = patches[k].corners;
            const SphereSplitPoints& s = split[k];
            const std::string where = std::string(wide ? "wide " : "narrow ") + std::to_string(k);
            EXPECT_EQ(bits(s.m01), bits(normalised(c[0] + c[1]))) << where;
            EXPECT_EQ(bits(s.m12), bits(normalised(c[1] + c[2]))) << where;
            EXPECT_EQ(bits(s.m23), bits(normalised(c[2] + c[3]))) << where;
            EXPECT_EQ(bits(s.m30), bits(normalised(c[3] + c[0]))) << where;
            // The order of the additions is part of the contract: float sums round at each step,
            // so another grouping could change the last bit.
            EXPECT_EQ(bits(s.centre), bits(normalised(((c[0] + c[1]) + c[2]) + c[3]))) << where;
        }
    }
}

TEST(SpherePatches, LevelZeroOrLessLeavesTheSixPatchesUnsplit)
{
    for (int level : {0, -3}) {
        Patches patches(level);
        ASSERT_EQ(patches.list.size(), 6);
        // The requested level is stored as given, not clamped to 0, so -3 stays -3.
        EXPECT_EQ(patches.list[0]->level, level);
    }
}

TEST(SpherePatches, CopiesOfAFacePointAreBitIdenticalWhereverTheyAreComputed)
{
    const int level = 3;
    Patches patches(level);
    ASSERT_EQ(patches.list.size(), 6 * 64);
    // The breadth-first order keeps each face's descendants together.
    std::map<std::tuple<int, float, float>, Vector3D> byParameters;
    for (qsizetype k = 0; k < patches.list.size(); ++k) {
        const SpherePatch& patch = *patches.list[k];
        // Three splits make 4^3 = 64 patches of each face, and they stay consecutive, so patch 130
        // belongs to face 2.
        const int face = int(k / 64);
        // The corners run round the rectangle from (uMin, vMin) by way of (uMax, vMin). At level 3
        // the parameters are multiples of 1/8, which floats hold exactly, so they can serve as map
        // keys.
        const float us[4] = {patch.uMin, patch.uMax, patch.uMax, patch.uMin};
        const float vs[4] = {patch.vMin, patch.vMin, patch.vMax, patch.vMax};
        for (int c = 0; c < 4; ++c) {
            // The first copy of a point is stored; each later one leaves the map alone and is
            // compared with it.
            const auto [it, inserted] = byParameters.emplace(std::make_tuple(face, us[c], vs[c]), patch.corners[c]);
            if (!inserted) {
                EXPECT_EQ(bits(it->second), bits(patch.corners[c])) << "face " << face << " at " << us[c] << ", " << vs[c];
            }
        }
    }
    // Eight cells a side have 9 * 9 = 81 grid points per face.
    EXPECT_EQ(byParameters.size(), 6u * 81u);
}

TEST(SphereSurface, FlatteningEmptiesTheListAndGivesFourCornersWithTheirParametersPerPatch)
{
    Patches patches(1);
    // Copied before the flattening, which empties the list.
    const SpherePatch second = *patches.list[1];
    SpherePoints cloud = flattenSpherePatches(patches.list);
    EXPECT_TRUE(patches.list.isEmpty());
    ASSERT_EQ(cloud.points.size(), 96u);
    EXPECT_EQ(cloud.duplicate, std::vector<unsigned char>(96, 0));
    // Patch k owns entries 4k to 4k + 3, so the second patch starts at 4.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(cloud.points[4 + c], second.corners[c]);
    EXPECT_EQ(std::vector<float>(cloud.u.begin() + 4, cloud.u.begin() + 8),
              (std::vector<float>{second.uMin, second.uMax, second.uMax, second.uMin}));
    EXPECT_EQ(std::vector<float>(cloud.v.begin() + 4, cloud.v.begin() + 8),
              (std::vector<float>{second.vMin, second.vMin, second.vMax, second.vMax}));

    // The slot's form: each face's 3 x 3 grid points once, in the order of
    // their first corners, with their place on the grid; the second patch,
    // (0.5, 0, 1, 0.5), adds its corners 1 and 2, grid points (2, 0) and (2, 1).
    Patches again(1);
    SphereCorners corners = flattenSphereCorners(again.list);
    EXPECT_TRUE(again.list.isEmpty());
    EXPECT_EQ(corners.gridLevel, 1);
    ASSERT_EQ(corners.points.size(), 6u * 9u);
    ASSERT_EQ(corners.gridPoints.size(), corners.points.size());
    // With every patch in its own grid cell the place on the grid gives the parameters, so no
    // separate u and v are stored.
    EXPECT_TRUE(corners.u.empty() && corners.v.empty());
    // The first patch takes entries 0 to 3. It shares grid points (1, 0) and (1, 1) with the
    // second, whose corners 0 and 3 therefore add nothing.
    EXPECT_EQ(corners.points[4], second.corners[1]);
    EXPECT_EQ(corners.points[5], second.corners[2]);
    EXPECT_EQ(corners.gridPoints[4], 2u);
    // The column sits in the low 16 bits and the row in the high 16.
    EXPECT_EQ(corners.gridPoints[5], 2u | 1u << 16);
}

TEST(SphereSurface, TheGridHoldsEachFacePointOnceInTheOrderOfItsFirstCorner)
{
    for (int level = 0; level <= 6; ++level) {
        // Every corner in turn, each grid point of a face kept the first time it comes.
        Patches patches(level);
        // The face is part of the key, so a point on a cube edge is kept once for each face that
        // has it.
        std::set<std::tuple<qsizetype, std::uint32_t>> seen;
        std::vector<Vector3D> points;
        std::vector<std::uint32_t> places;
        const qsizetype perFace = qsizetype(1) << (2 * level);
        const float scale = std::ldexp(1.0f, level);
        for (qsizetype k = 0; k < patches.list.size(); ++k) {
            const SpherePatch& patch = *patches.list[k];
            const float us[4] = {patch.uMin, patch.uMax, patch.uMax, patch.uMin};
            const float vs[4] = {patch.vMin, patch.vMin, patch.vMax, patch.vMax};
            for (int c = 0; c < 4; ++c) {
                // Scaling by 2^level turns a parameter into its whole grid index, such as 0.5 * 2
                // = 1 at level 1. The product is exact, so the conversion cuts nothing off.
                const std::uint32_t place = std::uint32_t(us[c] * scale) | std::uint32_t(vs[c] * scale) << 16;
                if (seen.emplace(k / perFace, place).second) {
                    points.push_back(patch.corners[c]);
                    places.push_back(place);
                }
            }
        }
        // 2^level cells need one more grid line than cells: at level 6 that is 65 a side and 6 *
        // 65 * 65 = 25350 points.
        const std::size_t side = (std::size_t(1) << level) + 1;
        ASSERT_EQ(points.size(), 6 * side * side) << "level " << level;
        // Flattening has to come last, because it empties the list that the expected points above
        // are read from.
        SphereCorners corners = flattenSphereCorners(patches.list);
        EXPECT_EQ(corners.gridLevel, level);
        EXPECT_TRUE(corners.u.empty()) << "level " << level;
        ASSERT_EQ(corners.points.size(), points.size()) << "level " << level;
        EXPECT_EQ(std::memcmp(corners.points.data(), points.data(), points.size() * sizeof(Vector3D)), 0)
            << "level " << level;
        EXPECT_EQ(corners.gridPoints, places) << "level " << level;
    }
}
