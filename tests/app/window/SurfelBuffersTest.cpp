/*
 * Checks how splitIntoBuffers cuts a number of records into runs. Each row of a table gives the
 * input and the expected number of runs with the sizes of the first and last; one parameterized
 * test also checks that the runs follow each other without gaps and keep to the limits.
 */
#include "SurfelBuffers.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct SplitCase
{
    const char* name;
    std::size_t count, recordBytes, maxBytes;
    std::size_t buffers, firstCount, lastCount;
};

// Shifted as a size_t, since 2^31 does not fit an int.
constexpr std::size_t two31 = std::size_t(1) << 31;
// The limit is cut to whole records: 33,554,432 / 48 is 699,050 and a rest of 32 bytes, so one
// more record needs a second buffer.
constexpr std::size_t record = 48; // a surfel: twelve floats

// Edges at 2^31 bytes: the 4800 x 4800 block (46,099,200 surfels, 2.2 GB)
// and the counts whose bytes are just below, at and above 2^31 and 2^32.
const SplitCase splitCases[] = {
    {"None", 0, record, surfelBufferBytes, 0, 0, 0},
    {"One", 1, record, surfelBufferBytes, 1, 1, 1},
    {"JustUnder32MiB", 699050, record, surfelBufferBytes, 1, 699050, 699050},  // 32 MiB less 32 bytes
    {"JustOver32MiB", 699051, record, surfelBufferBytes, 2, 699050, 1},
    {"Block4800x4800", 46099200, record, surfelBufferBytes, 66, 699050, 46099200 - 65 * 699050},
    {"JustUnder2To31", two31 / record, record, two31, 1, two31 / record, two31 / record}, // 2^31 - 32 bytes
    {"JustOver2To31", two31 / record + 1, record, two31, 2, (two31 - 1) / record, 1}, // INT_MAX bytes at most
    {"BlockAtAnIntsLimit", 46099200, record, two31, 2, (two31 - 1) / record, 46099200 - (two31 - 1) / record},
    {"Past2To32", 2 * two31 / record + 1, record, SIZE_MAX, 3, (two31 - 1) / record, 2}, // past 2^32 bytes
    {"CountPastAnInt", std::size_t(INT_MAX) + 2, 1, SIZE_MAX, 2, std::size_t(INT_MAX), 2}, // counts past an int
    {"BufferSmallerThanARecord", 5, record, 10, 5, 1, 1},
};

class SplitIntoBuffersTest : public testing::TestWithParam<SplitCase>
{
};

TEST_P(SplitIntoBuffersTest, RunsCoverEveryRecordOnceInOrderAndFitAnInt)
{
    const SplitCase& c = GetParam();
    const std::vector<SurfelRange> ranges = splitIntoBuffers(c.count, c.recordBytes, c.maxBytes);
    ASSERT_EQ(ranges.size(), c.buffers);
    std::size_t next = 0;
    for (const SurfelRange& range : ranges) {
        EXPECT_EQ(range.first, next);
        EXPECT_GE(range.count, 1u);
        // A record larger than the limit still gets a run of its own: with 48 bytes and a limit of
        // 10, the bound is 48.
        EXPECT_LE(range.count * c.recordBytes, std::max(std::min(c.maxBytes, std::size_t(INT_MAX)), c.recordBytes));
        EXPECT_LE(range.count, std::size_t(INT_MAX));
        next += range.count;
    }
    EXPECT_EQ(next, c.count);
    // No records give no runs, and front and back need at least one.
    if (!ranges.empty()) {
        EXPECT_EQ(ranges.front().count, c.firstCount);
        EXPECT_EQ(ranges.back().count, c.lastCount);
    }
}

INSTANTIATE_TEST_SUITE_P(AtTheEdgesOf2To31Bytes, SplitIntoBuffersTest, testing::ValuesIn(splitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

} // namespace
