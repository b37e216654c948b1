#include "workers/WorkerPool.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

namespace workers {

// A piece of shared work as the workers see it.
struct SharedJob
{
    const std::function<void()>* drain;
    unsigned int open = 0;   // workers that may still join
    unsigned int active = 0; // workers in it now
    int callerCpu = -1;      // where the thread that shares it ran when it did, or -1
};

namespace {

std::atomic<int> startsLeft{-1};

// Starts a thread running body into pool; false when the system refuses it
// (std::system_error, std::bad_alloc).
bool startThread(std::vector<std::thread>& pool, const std::function<void()>& body)
{
    try {
        int left = startsLeft.load();
        while (left > 0 && !startsLeft.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0)
            throw std::system_error(EAGAIN, std::generic_category(), "thread start refused for testing");
        pool.emplace_back(body);
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

// Each worker is held to a CPU of its own (the mask's CPUs after the pool's
// first, which is the caller's), as workers left to the scheduler pair up on
// few CPUs (docs/performance.md); workers beyond the CPUs run anywhere.
class WorkerPlaces
{
public:
    WorkerPlaces(const cpu_set_t& allowed, int creatorCpu) : mask(allowed)
    {
        std::vector<int> all;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mask))
                all.push_back(cpu);
        const auto creator = std::find(all.begin(), all.end(), creatorCpu);
        if (all.size() < 2 || creator == all.end())
            return; // one CPU, or no telling which is the caller's: the scheduler places them
        std::rotate(all.begin(), creator + 1, all.end());
        all.pop_back(); // the creator's own
        cpus = all;
    }

    // Called by worker index on itself as it starts; returns its CPU, or -1. The
    // mask is set either way, as it inherits its starter's (maybe one CPU); a CPU
    // taken from the process since leaves it free to run anywhere.
    int hold(std::size_t index) const
    {
        if (cpus.empty())
            return -1;
        if (index < cpus.size()) {
            cpu_set_t own;
            CPU_ZERO(&own);
            CPU_SET(cpus[index], &own);
            if (pthread_setaffinity_np(pthread_self(), sizeof own, &own) == 0)
                return cpus[index];
        }
        pthread_setaffinity_np(pthread_self(), sizeof mask, &mask);
        return -1;
    }

private:
    cpu_set_t mask;
    std::vector<int> cpus; // worker i's is cpus[i]
};

WorkerPlaces workerPlaces()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return WorkerPlaces(allowed, -1);
    return WorkerPlaces(allowed, sched_getcpu());
}

// The host's workers. A piece of shared work is open to a number of them at
// a time; a background job goes to the first free one. After a fork the
// child has none of the parent's threads: it starts again with none.
class WorkerPool
{
public:
    WorkerPool() : places(workerPlaces())
    {
        usableCores(); // read here, from the creating thread's mask, before any worker holds to one CPU
        pthread_atfork(&WorkerPool::beforeFork, &WorkerPool::afterForkInParent, &WorkerPool::afterForkInChild);
        std::atexit(&WorkerPool::closeAtExit);
    }

    // Never destroyed: another thread may still share work as the process
    // ends (a storage faulted in for an object that goes with the scene,
    // later). At exit the workers are joined and the pool is closed: work
    // shared after that runs on its caller alone.
    static WorkerPool& instance()
    {
        static WorkerPool* const pool = new WorkerPool;
        return *pool;
    }

    using Job = SharedJob;

    // Lets up to helpers workers join job.
    void open(Job& job, unsigned int helpers)
    {
        job.callerCpu = sched_getcpu();
        const std::lock_guard<std::mutex> guard(lock);
        grow(helpers);
        job.open = std::min<unsigned int>(helpers, unsigned(threads.size()));
        if (job.open > 0) {
            jobs.push_back(&job);
            wake.notify_all();
        }
    }

    // Lets no more workers join job and waits for those in it to leave.
    void close(Job& job)
    {
        std::unique_lock<std::mutex> guard(lock);
        job.open = 0;
        jobs.erase(std::remove(jobs.begin(), jobs.end(), &job), jobs.end());
        done.wait(guard, [&] { return job.active == 0; });
    }

    void share(unsigned int helpers, const std::function<void()>& drain)
    {
        Job job{&drain};
        open(job, helpers);
        drain();
        close(job);
    }

    void background(std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            grow(1);
            if (!threads.empty()) {
                queue.push_back(std::move(job));
                ++pending;
                wake.notify_all();
                return;
            }
        }
        job();
    }

    // Run as a background job: starts workers until, once this job ends,
    // every core beside the caller's has one free.
    void growFromBackground()
    {
        const unsigned int cores = usableCores();
        const std::lock_guard<std::mutex> guard(lock);
        if (cores > 2)
            grow(cores - 2); // the worker running this is the last one
    }

    void waitBackground()
    {
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return pending == 0; });
    }

    // Lets the workers finish what they have and joins them. No worker
    // starts meanwhile (grow), so the pool has none while it stops: what is
    // shared then runs on its caller.
    void stop()
    {
        std::vector<std::thread> stopped;
        {
            std::unique_lock<std::mutex> guard(lock);
            done.wait(guard, [&] { return pending == 0; });
            stopping = true;
            wake.notify_all();
            stopped.swap(threads);
        }
        for (std::thread& worker : stopped)
            worker.join();
        const std::lock_guard<std::mutex> guard(lock);
        stopping = closed;
        busy = 0;
    }

private:
    static void closeAtExit()
    {
        WorkerPool& pool = instance();
        {
            const std::lock_guard<std::mutex> guard(pool.lock);
            pool.closed = true;
        }
        pool.stop();
    }

    // Starts workers, under the lock, until wanted of them are free or the
    // system refuses; none while the pool stops.
    void grow(unsigned int wanted)
    {
        if (stopping)
            return;
        const std::size_t free = threads.size() - busy;
        for (std::size_t started = 0; free + started < wanted; ++started) {
            const std::size_t index = threads.size();
            if (!startThread(threads, [this, index] { serve(places.hold(index)); }))
                return;
        }
    }

    // The worker's loop; cpu is the one it is held to, or -1. A worker does
    // not join shared work whose caller is on its CPU: the two would take
    // turns there, and the whole job would wait for the caller's piece.
    void serve(int cpu)
    {
        const auto joinable = [&]() -> Job* {
            for (Job* job : jobs)
                if (cpu < 0 || job->callerCpu != cpu)
                    return job;
            return nullptr;
        };
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return stopping || joinable() || !queue.empty(); });
            if (Job* const open = joinable()) {
                Job& job = *open;
                if (--job.open == 0)
                    jobs.erase(std::find(jobs.begin(), jobs.end(), open));
                ++job.active;
                ++busy;
                guard.unlock();
                (*job.drain)();
                guard.lock();
                --busy;
                if (--job.active == 0)
                    done.notify_all();
            } else if (!queue.empty()) {
                std::function<void()> job = std::move(queue.front());
                queue.pop_front();
                ++busy;
                guard.unlock();
                job();
                guard.lock();
                // What the job captured goes under the lock. Its large frees
                // (an estimator's arrays) run inside job() above, without it,
                // so a fork meets no worker inside free only when the workers
                // are idle, as after waitForBackground.
                job = nullptr;
                --busy;
                --pending;
                done.notify_all();
            } else {
                return; // stopping, with nothing left
            }
        }
    }

    static void beforeFork() { instance().lock.lock(); }
    static void afterForkInParent() { instance().lock.unlock(); }
    static void afterForkInChild()
    {
        WorkerPool& pool = instance();
        // The parent's threads are not in the child: their handles are let go
        // of without a join, and what they had queued is dropped.
        new std::vector<std::thread>(std::move(pool.threads));
        pool.threads.clear();
        pool.jobs.clear();
        new std::deque<std::function<void()>>(std::move(pool.queue));
        pool.queue.clear();
        pool.pending = 0;
        pool.busy = 0;
        // The condition variables may still count the parent's waiters, who
        // would never answer a notify: the child's are made anew, as is the lock.
        new (&pool.wake) std::condition_variable;
        new (&pool.done) std::condition_variable;
        new (&pool.lock) std::mutex;
    }

    const WorkerPlaces places;
    std::mutex lock;
    std::condition_variable wake, done;
    std::vector<std::thread> threads;
    std::size_t busy = 0; // workers running a job
    std::vector<Job*> jobs;
    std::deque<std::function<void()>> queue;
    std::size_t pending = 0; // background jobs queued or running
    bool stopping = false;
    bool closed = false; // for good, at exit
};

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    return parts;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// One mount of a cgroup hierarchy: where it is mounted and which of the
// hierarchy's groups is its root.
struct CgroupMount
{
    std::string root, point;
};

// The mount of the version 2 hierarchy (version1Controller empty) or of the
// version 1 hierarchy with that controller; point empty when there is none.
CgroupMount findMount(const std::string& mountinfoText, const std::string& version1Controller)
{
    for (const std::string& line : split(mountinfoText, '\n')) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 3 > fields.end())
            continue;
        const std::string& type = dash[1];
        const bool match = version1Controller.empty()
                               ? type == "cgroup2"
                               : type == "cgroup" && contains(split(dash[3], ','), version1Controller);
        if (match)
            return {fields[3], fields[4]};
    }
    return {};
}

// The folders of the group at path and of each of its ancestors up to the
// mount's root, the group's own first.
std::vector<std::string> groupFolders(const CgroupMount& mount, std::string path)
{
    std::vector<std::string> folders;
    if (mount.point.empty())
        return folders;
    // Inside a container the mount's root may be the group itself or an ancestor of it.
    if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0)
        path = path.substr(mount.root.size());
    while (!path.empty() && path != "/") {
        folders.push_back(mount.point + path);
        path = path.substr(0, path.find_last_of('/'));
    }
    folders.push_back(mount.point);
    return folders;
}

// Cores for quota over period, rounded up; infinity for no quota.
double cores(double quota, double period)
{
    if (!(quota > 0) || !(period > 0))
        return std::numeric_limits<double>::infinity();
    return std::ceil(quota / period);
}

} // namespace

unsigned int cgroupCpuLimit(const std::string& cgroupText, const std::string& mountinfoText)
{
    double limit = std::numeric_limits<double>::infinity();
    for (const std::string& line : split(cgroupText, '\n')) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // Version 2: cpu.max holds "quota period", or "max period" for none.
            for (const std::string& folder : groupFolders(findMount(mountinfoText, ""), path)) {
                std::istringstream text(readFile(folder + "/cpu.max"));
                std::string quota;
                double period = 0;
                if (text >> quota >> period && quota != "max")
                    limit = std::min(limit, cores(std::atof(quota.c_str()), period));
            }
        } else if (contains(split(controllers, ','), "cpu")) {
            // Version 1: a quota of -1 is none.
            for (const std::string& folder : groupFolders(findMount(mountinfoText, "cpu"), path)) {
                double quota = 0, period = 0;
                std::istringstream(readFile(folder + "/cpu.cfs_quota_us")) >> quota;
                std::istringstream(readFile(folder + "/cpu.cfs_period_us")) >> period;
                limit = std::min(limit, cores(quota, period));
            }
        }
    }
    return std::isfinite(limit) ? unsigned(std::max(1.0, std::min(limit, 1e6))) : 0u;
}

unsigned int usableCores()
{
    static const unsigned int cores = [] {
        unsigned int count = std::max(1u, std::thread::hardware_concurrency());
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            count = unsigned(std::max(1, CPU_COUNT(&set)));
        const unsigned int quota = cgroupCpuLimit(readFile("/proc/self/cgroup"), readFile("/proc/self/mountinfo"));
        return coresWithinQuota(count, quota);
    }();
    return cores;
}

void shareWork(unsigned int helpers, const std::function<void()>& drain)
{
    if (helpers == 0) {
        drain();
        return;
    }
    WorkerPool::instance().share(helpers, drain);
}

struct WorkInBackground::Open
{
    std::function<void()> drain;
    SharedJob job{&drain};
};

WorkInBackground::WorkInBackground(unsigned int helpers, std::function<void()> drain)
{
    if (helpers == 0)
        return;
    open = std::make_unique<Open>();
    open->drain = std::move(drain);
    WorkerPool::instance().open(open->job, helpers);
}

WorkInBackground::~WorkInBackground()
{
    if (open)
        WorkerPool::instance().close(open->job);
}

void startWorkersEarly()
{
    static std::atomic<bool> started{false};
    if (started.exchange(true))
        return;
    runInBackground([] { WorkerPool::instance().growFromBackground(); });
}

void runInBackground(std::function<void()> job)
{
    WorkerPool::instance().background(std::move(job));
}

void waitForBackground()
{
    WorkerPool::instance().waitBackground();
}

void limitThreadStartsForTesting(int starts)
{
    WorkerPool::instance().stop();
    startsLeft = starts;
}

} // namespace workers
