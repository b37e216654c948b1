#include "MemoryBudget.h"

#include <gtest/gtest.h>

TEST(MemoryBudget, RefusesOnlyWhatExceedsNineTenthsOfTheAvailableMemory)
{
    EXPECT_TRUE(memoryRefusal(QStringLiteral("Block"), 900, 1000).isEmpty());
    EXPECT_FALSE(memoryRefusal(QStringLiteral("Block"), 901, 1000).isEmpty());
    EXPECT_FALSE(memoryRefusal(QStringLiteral("Block"), 1, 0).isEmpty());
    const QString message = memoryRefusal(QStringLiteral("Block"), 3ull << 30, 2ull << 30);
    EXPECT_EQ(message, QLatin1String("Not enough memory to create the Block: it needs about 3.0 GiB, but only 2.0 GiB are available."));
    EXPECT_GT(availableMemoryBytes(), 0u);
}
