/*
 * Checks the block generator against facts worked out independently: where each surfel lies, which
 * frame it carries, in what order the surfels come and how many there are. generateBlock() hands
 * its surfels to a sink, here either a SurfelList that keeps them for inspection or a lambda that
 * only counts them. The results are compared with the faceFrames table and exactCount(), and
 * blockSurfelCount(), which predicts the number, must agree with what is generated. The table's
 * order matters, because the tests index it by pass and by sign.
 */
#include "Block.h"
#include "SurfelList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>

namespace {
// In each row of the table below, axisOne x axisTwo gives the normal, so the frames are
// right-handed.
struct FaceFrame
{
    Vector3D normal, axisOne, axisTwo;
};

// The constant frame of each face, keyed by its outward normal.
const FaceFrame faceFrames[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},   {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// Widens before multiplying, so the products are formed in 64 bits. It does not clamp: (-1, 3, 3)
// gives 6 where the generator's count is 18, so counts below one are tested against literals
// instead.
std::int64_t exactCount(int x, int y, int z)
{
    return 2 * (std::int64_t(x) * y + std::int64_t(x) * z + std::int64_t(y) * z);
}
} // namespace

// Coordinates are multiples of 0.5, so everything compares exactly.
TEST(Block, UnitCubeHasOneSurfelAtTheCentreOfEachFaceInPassOrder)
{
    // A single cell is centred on 0 along its axis, so only the coordinate along the normal
    // differs from zero. positions follows the order of faceFrames, which lets one index serve
    // both.
    SurfelList list;
    generateBlock(BlockParameters{1, 1, 1}, list);
    EXPECT_EQ(blockSurfelCount(BlockParameters{1, 1, 1}), 6);
    ASSERT_EQ(list.surfels.size(), 6u);
    const Vector3D positions[6] = {{0, 0, 0.5f}, {0, 0, -0.5f}, {0, 0.5f, 0}, {0, -0.5f, 0}, {0.5f, 0, 0}, {-0.5f, 0, 0}};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(list.surfels[k].position, positions[k]) << k;
        EXPECT_EQ(list.surfels[k].normal, faceFrames[k].normal) << k;
        EXPECT_EQ(list.surfels[k].axisOne, faceFrames[k].axisOne) << k;
        EXPECT_EQ(list.surfels[k].axisTwo, faceFrames[k].axisTwo) << k;
    }
}

namespace {
class BlockFaces : public testing::TestWithParam<BlockParameters>
{
};
} // namespace

// Found by argument-dependent lookup, so beside BlockParameters.
void PrintTo(const BlockParameters& p, std::ostream* os);
// GoogleTest uses this to show the parameter in failure messages.
void PrintTo(const BlockParameters& p, std::ostream* os)
{
    *os << p.xPoints << " x " << p.yPoints << " x " << p.zPoints;
}

// Every surfel sits at a cell centre of its face, half a unit inside the
// face's edges, with the face's constant frame; no two coincide; the passes
// come in order z faces, y faces, x faces, positive face first in each pair.
TEST_P(BlockFaces, CoverEachFaceOnceWithItsFrameInPassOrder)
{
    const BlockParameters p = GetParam();
    SurfelList list;
    generateBlock(p, list);
    const auto& s = list.surfels;
    ASSERT_EQ(std::int64_t(s.size()), exactCount(p.xPoints, p.yPoints, p.zPoints));
    EXPECT_EQ(blockSurfelCount(p), int(s.size()));
    const float half[3] = {float(p.xPoints) * 0.5f, float(p.yPoints) * 0.5f, float(p.zPoints) * 0.5f};
    // The surfel index at which each pass ends. For 40 x 100 x 20 these are 8000, 9600 and 13600.
    const std::size_t passEnds[3] = {std::size_t(2 * p.xPoints * p.yPoints),
                                     std::size_t(2 * (p.xPoints * p.yPoints + p.xPoints * p.zPoints)), s.size()};
    std::set<std::tuple<float, float, float>> seen;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const int pass = k < passEnds[0] ? 0 : k < passEnds[1] ? 1 : 2;
        const int axis = 2 - pass; // the axis the pass's normals point along
        // Each pass has an even size, so an even k is the positive face throughout. In the 40 x
        // 100 x 20 block, k = 8001 falls in pass 1, axis 1, and takes row 3, the normal (0, -1,
        // 0).
        const FaceFrame& frame = faceFrames[2 * pass + int(k % 2)];
        const EmittedSurfel& e = s[k];
        ASSERT_EQ(e.normal, frame.normal) << "surfel " << k;
        ASSERT_EQ(e.axisOne, frame.axisOne) << "surfel " << k;
        ASSERT_EQ(e.axisTwo, frame.axisTwo) << "surfel " << k;
        for (int c = 0; c < 3; ++c) {
            if (c == axis) {
                ASSERT_EQ(e.position[c], frame.normal[c] * half[c]) << "surfel " << k;
            } else {
                ASSERT_LE(std::fabs(e.position[c]), half[c] - 0.5f) << "surfel " << k;
                // True only for a coordinate half a unit past a whole step from the edge. With
                // half = 20, -19.5 gives 0 on both sides, while -19 gives 0.5 against 1.
                ASSERT_EQ(e.position[c] + half[c] - 0.5f, std::floor(e.position[c] + half[c])) << "a cell centre";
            }
        }
        if (k % 2 == 1) { // the pair shares its grid cell
            for (int c = 0; c < 3; ++c) {
                if (c != axis) {
                    ASSERT_EQ(e.position[c], s[k - 1].position[c]);
                }
            }
        }
        // insert() reports false for a position already in the set. As each face gets exactly as
        // many surfels as it has cells, and each sits on a cell centre, having no repeats means
        // that no cell is left out.
        ASSERT_TRUE(seen.insert({e.position.x, e.position.y, e.position.z}).second) << "surfel " << k << " repeats";
    }
}

// Covers the smallest block, the default counts, unequal counts that mix odd and even, and equal
// odd counts, where the middle cell's centre is at 0.
INSTANTIATE_TEST_SUITE_P(Counts, BlockFaces,
                         testing::Values(BlockParameters{1, 1, 1}, BlockParameters{40, 100, 20},
                                         BlockParameters{3, 1, 2}, BlockParameters{5, 5, 5}),
                         [](const testing::TestParamInfo<BlockParameters>& info) {
                             const BlockParameters& p = info.param;
                             // Test names may hold only letters, digits and underscores, so the
                             // spaced form from PrintTo cannot be reused here.
                             return std::to_string(p.xPoints) + "x" + std::to_string(p.yPoints) + "x" +
                                    std::to_string(p.zPoints);
                         });

// The defaults are 40 x 100 x 20, so the half sizes are 20, 50 and 10 and the first cell centre is
// (-20 + 0.5, -50 + 0.5). The last surfel lies in the opposite corner cell, on the negative x
// face.
TEST(Block, DefaultsStartAtTheCornerCellOfTheTopAndBottomFaces)
{
    SurfelList list;
    generateBlock(BlockParameters{}, list);
    const auto& s = list.surfels;
    ASSERT_EQ(s.size(), std::size_t(2 * (40 * 100 + 40 * 20 + 100 * 20)));
    EXPECT_EQ(s[0].position, Vector3D(-19.5f, -49.5f, 10));
    EXPECT_EQ(s[0].normal, Vector3D(0, 0, 1));
    EXPECT_EQ(s[1].position, Vector3D(-19.5f, -49.5f, -10));
    EXPECT_EQ(s[1].normal, Vector3D(0, 0, -1));
    EXPECT_EQ(s.back().position, Vector3D(-20, 49.5f, 9.5f));
    EXPECT_EQ(s.back().normal, Vector3D(-1, 0, 0));
}

// In single precision ((Y + X) * Z + Y * X) * 2 rounds once the counts are
// large (6 * 9999^2 has no float representation); the count must still be exact.
TEST(Block, CountIsExactUpToTheLargestCounts)
{
    // 4097 * 4099 = 16793603 is odd and above 2^24, so that single product already has no exact
    // float.
    for (const BlockParameters p : {BlockParameters{9999, 9999, 9999}, BlockParameters{9999, 9998, 9997},
                                    BlockParameters{1, 9999, 9999}, BlockParameters{9999, 1, 1},
                                    BlockParameters{4097, 4099, 4101}})
        EXPECT_EQ(blockSurfelCount(p), exactCount(p.xPoints, p.yPoints, p.zPoints)) << ::testing::PrintToString(p);
    // The literals check the count without relying on exactCount(). A count of 0 or -1 in x leaves
    // just the two x faces, 2 * 3 * 3 = 18.
    EXPECT_EQ(blockSurfelCount(BlockParameters{9999, 9999, 9999}), 599880006);
    EXPECT_EQ(blockSurfelCount(BlockParameters{0, 3, 3}), 18);
    EXPECT_EQ(blockSurfelCount(BlockParameters{-1, 3, 3}), 18);
}

TEST(Block, LargestRequestAddsExactlyTheReservedCount)
{
    const BlockParameters largest{9999, 9999, 9999};
    std::int64_t added = 0;
    // Counts instead of storing, since a list would have to hold 599880006 surfels. Capturing by
    // reference brings the total back out.
    generateBlock(largest, [&added](const Vector3D&, const Vector3D&, const Vector3D&, const Vector3D&) { ++added; });
    EXPECT_EQ(added, blockSurfelCount(largest));
}

TEST(Block, CountsBelowOneSkipTheirLoops)
{
    SurfelList list;
    generateBlock(BlockParameters{-1, 3, 3}, list);
    // This also keeps the loop below from passing on an empty list, as the count for these
    // parameters is 18.
    EXPECT_EQ(int(list.surfels.size()), blockSurfelCount(BlockParameters{-1, 3, 3}));
    for (const EmittedSurfel& e : list.surfels)
        EXPECT_EQ(std::fabs(e.normal.x), 1.0f); // only the x faces remain
}
