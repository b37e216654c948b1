#include "workers/WorkerPool.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ThreadStartLimit
{
    explicit ThreadStartLimit(int starts) { workers::limitThreadStartsForTesting(starts); }
    ~ThreadStartLimit() { workers::limitThreadStartsForTesting(-1); }
};

// A folder of fake cgroup files, removed at the end.
struct CgroupTree
{
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("genesor-cgroup-" + std::to_string(::getpid()) + "-" +
                                  testing::UnitTest::GetInstance()->current_test_info()->name());
    CgroupTree() { std::filesystem::create_directories(root); }
    ~CgroupTree() { std::filesystem::remove_all(root); }
    void write(const std::string& file, const std::string& text) const
    {
        std::filesystem::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text;
    }
    std::string mount(const std::string& folder, const std::string& rootGroup, const std::string& type,
                      const std::string& options) const
    {
        return "33 32 0:30 " + rootGroup + " " + (root / folder).string() + " rw,relatime - " + type + " " + type +
               " " + options + "\n";
    }
};

} // namespace

TEST(NeighbourThreads, EveryItemRunsOnceOnWhateverThreadsStart)
{
    for (int starts : {-1, 0, 1, 3}) {
        const ThreadStartLimit limit(starts);
        std::vector<std::atomic<int>> runs(1000);
        std::mutex lock;
        std::set<std::thread::id> threads;
        workers::runParallel(runs.size(), 8, [&](std::size_t i) {
            ++runs[i];
            const std::lock_guard<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
        });
        for (const std::atomic<int>& r : runs)
            ASSERT_EQ(r.load(), 1) << starts << " starts";
        EXPECT_LE(threads.size(), starts < 0 ? 8u : std::size_t(starts) + 1) << starts << " starts";
        if (starts == 0) {
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        }
    }
}

// The workers outlive a call: a later one finds them though no thread may start.
TEST(NeighbourThreads, LaterWorkReusesTheWorkersStartedBefore)
{
    const ThreadStartLimit limit(3);
    for (int call = 0; call < 2; ++call) {
        std::mutex lock;
        std::condition_variable joined;
        std::set<std::thread::id> threads;
        workers::runParallel(4, 4, [&](std::size_t) {
            std::unique_lock<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
            joined.notify_all();
            joined.wait_for(guard, std::chrono::seconds(10), [&] { return threads.size() >= 2; });
        });
        EXPECT_GE(threads.size(), 2u) << "call " << call;
    }
}

// A child process has none of its parent's threads: it shares work on
// workers of its own, or does it alone, and never waits for the parent's.
TEST(NeighbourThreads, AForkedChildGetsItsWorkDone)
{
    std::atomic<int> before{0};
    workers::runParallel(64, 4, [&](std::size_t) { ++before; });
    workers::runInBackground([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    // The parent's workers idle at the fork, as a sanitizer's allocator needs.
    workers::waitForBackground();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // a hang ends the child by signal
        std::vector<std::atomic<int>> runs(1000);
        for (int call = 0; call < 100; ++call)
            workers::runParallel(runs.size() / 100, 4, [&](std::size_t i) { ++runs[call * 10 + i]; });
        bool done = false;
        workers::runInBackground([&] { done = true; });
        workers::waitForBackground();
        for (const std::atomic<int>& r : runs)
            if (r.load() != 1)
                _exit(1);
        _exit(done ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(before.load(), 64);
}

// A process may end while another thread still shares work out (a storage
// faulted in on the workers, say): its end joins the workers, and the work
// shared after that runs on its caller alone. The death test runs in a
// process of its own, where the pool is made by the sharing thread.
TEST(NeighbourThreads, TheProcessEndsCleanlyWhileAnotherThreadSharesWork)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> shared{false};
            std::thread([&] {
                std::vector<std::atomic<int>> runs(64);
                for (;;) {
                    workers::runParallel(runs.size(), 4, [&](std::size_t i) { ++runs[i]; });
                    shared = true;
                }
            }).detach();
            while (!shared)
                std::this_thread::yield();
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
}

// A background job has run once waitForBackground returns; with no thread
// to run it, it runs at once on the caller.
TEST(NeighbourThreads, ABackgroundJobHasRunWhenTheWaitReturns)
{
    for (int starts : {-1, 0}) {
        const ThreadStartLimit limit(starts);
        std::atomic<bool> done{false};
        std::thread::id ranOn;
        workers::runInBackground([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ranOn = std::this_thread::get_id();
            done = true;
        });
        if (starts == 0) {
            EXPECT_TRUE(done.load());
        }
        workers::waitForBackground();
        EXPECT_TRUE(done.load()) << starts << " starts";
        EXPECT_EQ(ranOn == std::this_thread::get_id(), starts == 0) << starts << " starts";
    }
}

TEST(NeighbourThreads, AnExceptionInAWorkerReachesTheCaller)
{
    std::atomic<int> done{0};
    EXPECT_THROW(workers::runParallel(2000, 4,
                                            [&](std::size_t i) {
                                                if (i == 10)
                                                    throw std::runtime_error("failed");
                                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                                                ++done;
                                            }),
                 std::runtime_error);
    EXPECT_LT(done.load(), 1000); // the rest stopped
}

// The masks of the workers that join a shared job of items pieces of 100 us
// each, one per worker: long enough for every worker to join, on a loaded
// machine too.
static std::vector<cpu_set_t> maskOfEachJoiningWorker(unsigned int threads, std::size_t items)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex lock;
    std::vector<std::thread::id> seen;
    std::vector<cpu_set_t> masks;
    workers::runParallel(items, threads, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (std::this_thread::get_id() == caller)
            return;
        cpu_set_t mask;
        if (pthread_getaffinity_np(pthread_self(), sizeof mask, &mask) != 0) {
            ADD_FAILURE() << "a worker's mask cannot be read";
            return;
        }
        const std::lock_guard<std::mutex> guard(lock);
        if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end()) {
            seen.push_back(std::this_thread::get_id());
            masks.push_back(mask);
        }
    });
    return masks;
}

// Holds the calling thread to one CPU for its scope, then gives it the process's mask back.
class CallerOnCpu
{
public:
    CallerOnCpu(int cpu, const cpu_set_t& process_) : process(process_)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        held = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~CallerOnCpu() { pthread_setaffinity_np(pthread_self(), sizeof process, &process); }
    CallerOnCpu(const CallerOnCpu&) = delete;
    CallerOnCpu& operator=(const CallerOnCpu&) = delete;

    bool held = false;

private:
    cpu_set_t process;
};

// Each worker up to one fewer than the CPUs runs on a CPU of its own; those
// beyond may run on any CPU of the process's. The worker held to the CPU the
// caller is on sits out the caller's job. The caller is held in turn to two
// CPUs: at most one of them is the CPU left to it, without a worker.
TEST(NeighbourThreads, EachWorkerHoldsToACpuOfItsOwnAndSitsOutACallerThere)
{
    cpu_set_t process;
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    const int cpus = CPU_COUNT(&process);
    if (cpus < 2)
        GTEST_SKIP() << "a single CPU: nothing to place";
    std::vector<int> callerCpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && callerCpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &process))
            callerCpus.push_back(cpu);
    const ThreadStartLimit fresh(-1); // the workers start again, numbered from the first
    std::set<int> heldInAnyRun;
    for (const int callerCpu : callerCpus) {
        SCOPED_TRACE(testing::Message() << "the caller on CPU " << callerCpu);
        const CallerOnCpu caller(callerCpu, process);
        ASSERT_TRUE(caller.held);
        std::set<int> held;
        int free = 0;
        for (const cpu_set_t& mask : maskOfEachJoiningWorker(unsigned(cpus) + 2, 10000)) {
            if (CPU_EQUAL(&mask, &process)) {
                ++free;
                continue;
            }
            ASSERT_EQ(CPU_COUNT(&mask), 1) << "a worker's mask is neither one CPU nor the process's";
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &mask)) {
                    EXPECT_TRUE(CPU_ISSET(cpu, &process)) << "CPU " << cpu;
                    EXPECT_TRUE(held.insert(cpu).second) << "two workers on CPU " << cpu;
                }
        }
        EXPECT_EQ(held.count(callerCpu), 0u) << "the worker on the caller's CPU joined its job";
        EXPECT_LE(held.size(), std::size_t(cpus - 1));
        EXPECT_GE(free, 1) << "the workers beyond the CPUs";
        heldInAnyRun.insert(held.begin(), held.end());
    }
    EXPECT_GE(heldInAnyRun.size(), 1u) << "no worker is held to a CPU";
}

TEST(NeighbourThreads, TheUsableCoresAreNoMoreThanTheAffinityAllows)
{
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_GE(workers::usableCores(), 1u);
    EXPECT_LE(workers::usableCores(), unsigned(CPU_COUNT(&set)));
    // The smaller of the affinity mask's cores and the quota's, 0 being no quota.
    const struct
    {
        unsigned int affinity, quota, cores;
    } limits[] = {{2, 4, 2}, {4, 2, 2}, {4, 0, 4}, {3, 3, 3}, {1, 0, 1}};
    for (const auto& l : limits)
        EXPECT_EQ(workers::coresWithinQuota(l.affinity, l.quota), l.cores) << l.affinity << ", " << l.quota;
}

TEST(NeighbourThreads, TheCpuQuotaIsTheSmallestFromTheGroupUpRoundedUpToCores)
{
    const CgroupTree tree;
    struct Case
    {
        const char* name;
        std::string cgroup, mountinfo;
        std::vector<std::pair<std::string, std::string>> files;
        unsigned int cores;
    };
    const std::string v2 = tree.mount("v2", "/", "cgroup2", "rw");
    const std::string v1 = tree.mount("v1cpu", "/", "cgroup", "rw,cpu,cpuacct");
    const Case cases[] = {
        {"version 2, none", "0::/a/b\n", v2, {{"v2/a/b/cpu.max", "max 100000\n"}, {"v2/a/cpu.max", "max 100000\n"}}, 0},
        {"version 2, the group's own", "0::/a/b\n", v2, {{"v2/a/b/cpu.max", "150000 100000\n"}}, 2},
        {"version 2, a parent's is smaller", "0::/a/b\n", v2,
         {{"v2/a/b/cpu.max", "400000 100000\n"}, {"v2/a/cpu.max", "100000 100000\n"}}, 1},
        {"version 2, a fraction of a core is one", "0::/a\n", v2, {{"v2/a/cpu.max", "20000 100000\n"}}, 1},
        {"version 2, mounted at the group (a container)", "0::/outer/inner\n",
         tree.mount("v2c", "/outer/inner", "cgroup2", "rw"), {{"v2c/cpu.max", "300000 100000\n"}}, 3},
        {"version 1", "5:memory:/x\n4:cpu,cpuacct:/x/y\n", v1,
         {{"v1cpu/x/y/cpu.cfs_quota_us", "250000\n"}, {"v1cpu/x/y/cpu.cfs_period_us", "100000\n"}}, 3},
        {"version 1, no quota", "4:cpu,cpuacct:/x\n", v1,
         {{"v1cpu/x/cpu.cfs_quota_us", "-1\n"}, {"v1cpu/x/cpu.cfs_period_us", "100000\n"}}, 0},
        {"version 1, the cpu controller mounted elsewhere", "4:cpu,cpuacct:/x\n",
         tree.mount("v1mem", "/", "cgroup", "rw,memory"), {{"v1mem/x/cpu.cfs_quota_us", "100000\n"}}, 0},
        {"no files", "0::/missing\n", v2, {}, 0},
        {"no cgroup at all", "", "", {}, 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(tree.root);
        for (const auto& [file, text] : c.files)
            tree.write(file, text);
        EXPECT_EQ(workers::cgroupCpuLimit(c.cgroup, c.mountinfo), c.cores) << c.name;
    }
}
