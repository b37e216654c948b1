/*
 * Checks the refusal message for a request that is too large, and the figure of available memory
 * it is measured against. The figure is tested on a made-up system: each test writes the /proc and
 * /sys files it needs below a temporary folder, then has availableMemoryBelow read them from
 * there. The smallest of free memory, cgroup limit less usage, and address space left is expected
 * to win, along with a text naming its source. Files stay in place between the steps of a test, so
 * a second measurement also sees what the first one left.
 */
#include "MemoryBudget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(MemoryBudget, RefusesOnlyWhatExceedsNineTenthsOfTheAvailableMemory)
{
    // Nine tenths of 1000 is 900, and exactly that still passes; one byte more is refused.
    EXPECT_TRUE(memoryRefusal(QStringLiteral("Block"), 900, 1000).isEmpty());
    EXPECT_FALSE(memoryRefusal(QStringLiteral("Block"), 901, 1000).isEmpty());
    EXPECT_FALSE(memoryRefusal(QStringLiteral("Block"), 1, 0).isEmpty());
    const QString message = memoryRefusal(QStringLiteral("Block"), 3ull << 30, 2ull << 30);
    EXPECT_EQ(message, QLatin1String("Not enough memory to create the Block: it needs about 3.0 GiB, but only 1.8 GiB may "
                                     "be used (2.0 GiB available, less a tenth kept free)."));
    // This reads the real machine, so no more than a non-zero figure can be expected.
    EXPECT_GT(availableMemoryBytes(), 0u);
}

// The figure printed is the one compared: 1.1 GiB needed against 1.2 GiB
// available (1.08 usable) must not read "1.1 GiB, but only 1.2 GiB".
TEST(MemoryBudget, TheMessageShowsTheComparedFigureWithEnoughDecimalsToDiffer)
{
    // 1.2 times 0.9 is 1.08, which one decimal would round to 1.1, the same as the figure needed;
    // hence two decimals in all three figures.
    const std::uint64_t gib = 1ull << 30;
    const QString message = memoryRefusal(QStringLiteral("Sphere"), gib + gib / 10, gib + gib / 5);
    EXPECT_TRUE(message.contains(QLatin1String("it needs about 1.10 GiB, but only 1.08 GiB may be used (1.20 GiB available")))
        << qPrintable(message);
}

namespace {

// A fake /proc and /sys below a temporary folder.
class FakeSystem
{
public:
    // The path starts with a slash and is appended to the folder. Writing a path again replaces
    // its content, and the file is closed on return, so a following measure() reads the full text.
    // A failed ASSERT_TRUE leaves only this function, not the calling test.
    void write(const QString& path, const QByteArray& text)
    {
        const QString full = folder.path() + path;
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(full);
        file.write(text);
    }
    // Without an argument no address-space limit applies.
    MemoryFigure measure(std::optional<std::uint64_t> addressSpace = std::nullopt) const
    {
        return availableMemoryBelow(folder.path(), addressSpace);
    }

private:
    // Deletes the whole tree when the FakeSystem goes, so no test sees another's files.
    QTemporaryDir folder;
};

// 64 bits wide, as 20000 * MiB would not fit in 32.
constexpr std::uint64_t MiB = 1024 * 1024;

// /proc/meminfo counts in kB, so 20000 MiB is written as 20480000.
void freeMemory(FakeSystem& system, std::uint64_t mib)
{
    system.write("/proc/meminfo", "MemTotal:       24000000 kB\nMemAvailable:   " + QByteArray::number(mib * 1024) + " kB\n");
}

} // namespace

TEST(MemoryBudget, CgroupVersion1UsesTheHierarchicalLimitLessUsageWithInactiveFilesFree)
{
    FakeSystem system;
    freeMemory(system, 20000);
    system.write("/proc/self/cgroup", "5:memory:/ci/job\n4:cpu,cpuacct:/ci/job\n0::/\n");
    system.write("/proc/self/mountinfo",
                 "30 20 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
                 "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n");
    // The plain inactive_file is a decoy: using it instead of total_inactive_file would give about
    // 200 MiB, not 500.
    system.write("/sys/fs/cgroup/memory/ci/job/memory.stat",
                 "cache 1\ninactive_file 1\nhierarchical_memory_limit " + QByteArray::number(1000 * MiB)
                     + "\ntotal_inactive_file " + QByteArray::number(300 * MiB) + "\n");
    system.write("/sys/fs/cgroup/memory/ci/job/memory.usage_in_bytes", QByteArray::number(800 * MiB) + "\n");
    const MemoryFigure figure = system.measure();
    EXPECT_EQ(figure.bytes, 500 * MiB); // 1000 - (800 - 300)
    EXPECT_EQ(figure.source, QLatin1String("the memory cgroup /sys/fs/cgroup/memory/ci/job"));

    // No limit set: the machine's free memory counts.
    system.write("/sys/fs/cgroup/memory/ci/job/memory.stat", "hierarchical_memory_limit 9223372036854771712\n");
    // The usage file still says 800 MiB, but what this huge limit leaves is far above the 20000
    // MiB free, so the smaller figure wins.
    EXPECT_EQ(system.measure().bytes, 20000 * MiB);
}

TEST(MemoryBudget, CgroupVersion2TakesTheTightestLimitUpTheTree)
{
    FakeSystem system;
    freeMemory(system, 20000);
    system.write("/proc/self/cgroup", "0::/runner/job/step\n");
    system.write("/proc/self/mountinfo", "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
    // "max" means no limit at this level, so the search has to go on to the parents.
    system.write("/sys/fs/cgroup/runner/job/step/memory.max", "max\n");
    system.write("/sys/fs/cgroup/runner/job/step/memory.current", QByteArray::number(100 * MiB));
    system.write("/sys/fs/cgroup/runner/job/memory.max", QByteArray::number(2000 * MiB));
    system.write("/sys/fs/cgroup/runner/job/memory.current", QByteArray::number(1800 * MiB));
    system.write("/sys/fs/cgroup/runner/job/memory.stat", "anon 1\ninactive_file " + QByteArray::number(200 * MiB) + "\n");
    // The top group would leave 8000 - 1900 = 6100 MiB, more than the job's 400, so taking the
    // outermost limit would be wrong as well.
    system.write("/sys/fs/cgroup/runner/memory.max", QByteArray::number(8000 * MiB));
    system.write("/sys/fs/cgroup/runner/memory.current", QByteArray::number(1900 * MiB));
    const MemoryFigure figure = system.measure();
    EXPECT_EQ(figure.bytes, 400 * MiB); // the job's 2000 - (1800 - 200)
    EXPECT_EQ(figure.source, QLatin1String("the memory cgroup /sys/fs/cgroup/runner/job"));

    // Inside a cgroup namespace the group is the mount's root.
    system.write("/proc/self/cgroup", "0::/\n");
    system.write("/proc/self/mountinfo", "30 20 0:26 /runner/job /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    system.write("/sys/fs/cgroup/memory.max", QByteArray::number(300 * MiB));
    system.write("/sys/fs/cgroup/memory.current", QByteArray::number(100 * MiB));
    // 300 - 100, with no memory.stat here to count any of the usage as free.
    EXPECT_EQ(system.measure().bytes, 200 * MiB);
}

TEST(MemoryBudget, FreeMemoryAndTheAddressSpaceLeftCountWhenTheyAreSmaller)
{
    FakeSystem system;
    freeMemory(system, 700);
    system.write("/proc/self/cgroup", "0::/\n");
    // With no cgroup mounted, no group limit can apply.
    system.write("/proc/self/mountinfo", "");
    // VmPeak is a decoy: 1000 MiB less 900000 kB would leave about 121 MiB, so the 400 expected
    // below shows that VmSize is the one subtracted.
    system.write("/proc/self/status", "Name:\tgenesor\nVmPeak:\t  900000 kB\nVmSize:\t  " + QByteArray::number(600 * 1024)
                                          + " kB\nVmRSS:\t  1000 kB\n");
    EXPECT_EQ(system.measure().bytes, 700 * MiB);
    EXPECT_EQ(system.measure().source, QLatin1String("free memory (MemAvailable)"));
    // 1000 MiB of address space with 600 MiB mapped leaves 400 MiB.
    const MemoryFigure limited = system.measure(1000 * MiB);
    // The 400 MiB left is below the 700 MiB free, so the source changes with it.
    EXPECT_EQ(limited.bytes, 400 * MiB);
    EXPECT_EQ(limited.source, QLatin1String("the address-space limit (ulimit -v)"));
}
