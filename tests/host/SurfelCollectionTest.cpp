/*
 * Checks that a surfel collection keeps its records in one block, in the order they were added,
 * and that the capacity rule doubles within the range of an int. The collection tests share the
 * Scene singleton, which the fixture clears after each test. The capacity test needs no scene and
 * calls the growth function directly.
 */
#include "Scene.h"
#include "SurfelCollection.h"
#include "memory/SurfelCapacity.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
struct SurfelCollectionTest : testing::Test
{
    Scene* scene = Scene::getInstance();
    void TearDown() override { scene->clear(); }
};
} // namespace

TEST_F(SurfelCollectionTest, CollectionStoresSurfelsInOrderWithoutReallocatingAfterReserve)
{
    Object object(QStringLiteral("Cloud"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object.getSurfelCollection();
    surfels->reserve(1000);
    // With 1000 places reserved, the same address after 1000 additions shows that no addition
    // moved the records.
    const SurfelRecord* storage = surfels->data();
    for (int i = 0; i < 1000; ++i) {
        SurfelInterface* surfel = surfels->addSurfel(false);
        ASSERT_NE(surfel, nullptr);
        scene->setSurfelPosition(surfel, Vector3D(float(i), 0, 0), false);
        scene->setSurfelNormalTangentAxesSystem(surfel, Vector3D(0, 0, float(i)), Vector3D(1, 0, 0),
                                                Vector3D(0, 1, 0), false);
    }
    EXPECT_EQ(surfels->data(), storage);
    EXPECT_EQ(surfels->getNofSurfels(), 1000);

    int count = 0;
    // The collection itself holds the place of the walk, so getFirstSurfel has to start it before
    // getNextSurfel can go on.
    for (SurfelInterface* s = surfels->getFirstSurfel(); s; s = surfels->getNextSurfel(), ++count) {
        EXPECT_EQ(s->getPosition(), Vector3D(float(count), 0, 0));
        EXPECT_EQ(s->getNormal(), Vector3D(0, 0, float(count)));
    }
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(surfels->getNextSurfel(), nullptr); // stays at the end
}

TEST_F(SurfelCollectionTest, EmptyCollectionHasNoFirstSurfel)
{
    SurfelCollection surfels;
    EXPECT_EQ(surfels.getFirstSurfel(), nullptr);
    EXPECT_EQ(surfels.getNextSurfel(), nullptr);
}

// Surfels added beyond the room reserved: the room doubles, up to the int
// count an object has and never past it; an object that holds that many
// takes no more.
TEST(SurfelCapacity, GrowthDoublesUpToTheMostAnIntCounts)
{
    constexpr std::size_t most = std::size_t(std::numeric_limits<int>::max());
    static_assert(memory::mostSurfels == most);
    // The floor of 16 covers sizes up to 8. At the top, most / 2 is 1073741823 and doubles to
    // 2147483646, while one more would double to 2147483648 and is cut to 2147483647. A result of
    // 0 means no growth is possible.
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {0, 16}, {1, 16}, {8, 16}, {9, 18}, {1000, 2000},
        {most / 2, most - 1}, {most / 2 + 1, most}, {std::size_t(1) << 30, most}, {most - 1, most}, {most, 0}, {most + 1, 0},
    };
    for (const auto& [size, grown] : sizes)
        EXPECT_EQ(memory::grownSurfelCapacity(size), grown) << size;
}
